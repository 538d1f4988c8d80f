"""The peer's side of the collection and buffer cases (P6 to P11), through
JPype, the same loops as pelsor_bench_collections."""
import jpype

LIST_LENGTH = 1000
MAP_SIZE = 1000
DICT_SIZE = 100
BYTES = 1 << 20


def _java_list():
    lst = jpype.JClass("java.util.ArrayList")()
    for i in range(LIST_LENGTH):
        lst.add(i)
    return lst


def p6():
    lst = _java_list()

    def body(n):
        for _ in range(n):
            len(lst)
        return n
    return body


def p7():
    lst = _java_list()

    def body(n):
        for _ in range(n):
            lst[500]
        return n
    return body


def p8():
    lst = _java_list()

    def body(n):
        for _ in range(n):
            for _ in lst:
                pass
        return n * LIST_LENGTH
    return body


def p9():
    m = jpype.JClass("java.util.HashMap")()
    for i in range(MAP_SIZE):
        m.put("k%d" % i, i)

    def body(n):
        for _ in range(n):
            for _k, _v in m.items():
                pass
        return n * MAP_SIZE
    return body


def p10():
    unmodifiable = jpype.JClass("java.util.Collections").unmodifiableMap
    d = {"k%d" % i: i for i in range(DICT_SIZE)}

    def body(n):
        for _ in range(n):
            unmodifiable(d)
        return n
    return body


def p11():
    data = jpype.JArray(jpype.JByte)(BYTES)

    def body(n):
        for _ in range(n):
            memoryview(data).release()
        return n
    return body


CASES = [("P6", p6), ("P7", p7), ("P8", p8), ("P9", p9), ("P10", p10), ("P11", p11)]
