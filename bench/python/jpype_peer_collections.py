"""The peer's side of the collection and buffer cases (P6 to P11), through
JPype, with the loops of pelsor's run."""
import jpype

import collection_loops as loops


def _java_list():
    return loops.filled_list(jpype.JClass("java.util.ArrayList")())


def p6():
    return loops.length(_java_list())


def p7():
    return loops.item(_java_list())


def p8():
    return loops.iteration(_java_list())


def p9():
    return loops.map_items(loops.filled_map(jpype.JClass("java.util.HashMap")()))


def p10():
    return loops.to_map(jpype.JClass("java.util.Collections").unmodifiableMap, loops.items_dict())


def p11():
    return loops.buffer(jpype.JArray(jpype.JByte)(loops.BYTES))


CASES = [("P6", p6), ("P7", p7), ("P8", p8), ("P9", p9), ("P10", p10), ("P11", p11)]
