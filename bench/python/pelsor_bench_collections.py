"""The collection and buffer cases (P6 to P11) and their floors from
pelsor_floor_collections, run inside the interpreter that Java started."""
import sys

import collection_loops as loops
from collection_loops import LIST_LENGTH, MAP_SIZE


def _java():
    import java
    return java


def _floor():
    bench_dir = _java().jclass("java.lang.System").getProperty("bench.dir")
    if bench_dir not in sys.path:
        sys.path.insert(0, bench_dir)
    import pelsor_floor_collections as floor
    floor.setup()
    return floor


def _java_list():
    return loops.filled_list(_java().jclass("java.util.ArrayList")())


def floor_p6():
    floor = _floor()

    def body(n):
        size = floor.list_size
        for _ in range(n):
            size()
        return n
    return body


def p6():
    return loops.length(_java_list())


def floor_p7():
    floor = _floor()

    def body(n):
        get = floor.list_get
        for _ in range(n):
            get(500)
        return n
    return body


def p7():
    return loops.item(_java_list())


def floor_p8():
    floor = _floor()

    def body(n):
        for _ in range(n):
            for _ in floor.list_iter():
                pass
        return n * LIST_LENGTH
    return body


def p8():
    return loops.iteration(_java_list())


def floor_p9():
    floor = _floor()

    def body(n):
        for _ in range(n):
            for _k, _v in floor.map_items():
                pass
        return n * MAP_SIZE
    return body


def p9():
    return loops.map_items(loops.filled_map(_java().jclass("java.util.HashMap")()))


def floor_p10():
    floor = _floor()
    d = loops.items_dict()

    def body(n):
        for _ in range(n):
            floor.dict_to_map(d)
        return n
    return body


def p10():
    unmodifiable = _java().jclass("java.util.Collections").unmodifiableMap
    d = loops.items_dict()
    if unmodifiable(d).get("k7") != 7:
        raise TypeError("the dict did not reach Java as a Map of its items")
    return loops.to_map(unmodifiable, d)


def floor_p11():
    floor = _floor()

    def body(n):
        for _ in range(n):
            floor.byte_buffer()
        return n
    return body


def floor_p11z():
    floor = _floor()

    def body(n):
        for _ in range(n):
            floor.byte_buffer_pinned()
        return n
    return body


def p11():
    return loops.buffer(_java().jarray("B")(loops.BYTES))


# Each case next to its floors: the harness takes their ratio round by round.
CASES = [
    ("FP6", floor_p6), ("P6", p6),
    ("FP7", floor_p7), ("P7", p7),
    ("FP8", floor_p8), ("P8", p8),
    ("FP9", floor_p9), ("P9", p9),
    ("FP10", floor_p10), ("P10", p10),
    ("FP11", floor_p11), ("P11", p11), ("FP11z", floor_p11z),
]
