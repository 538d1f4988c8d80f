"""The collection and buffer cases (P6 to P11) and their floors from
pelsor_floor_collections, run inside the interpreter that Java started."""
import sys

LIST_LENGTH = 1000
MAP_SIZE = 1000
DICT_SIZE = 100
BYTES = 1 << 20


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
    lst = _java().jclass("java.util.ArrayList")()
    for i in range(LIST_LENGTH):
        lst.add(i)
    return lst


def _java_map():
    m = _java().jclass("java.util.HashMap")()
    for i in range(MAP_SIZE):
        m.put("k%d" % i, i)
    return m


def _dict():
    return {"k%d" % i: i for i in range(DICT_SIZE)}


def floor_p6():
    floor = _floor()

    def body(n):
        size = floor.list_size
        for _ in range(n):
            size()
        return n
    return body


def p6():
    lst = _java_list()

    def body(n):
        for _ in range(n):
            len(lst)
        return n
    return body


def floor_p7():
    floor = _floor()

    def body(n):
        get = floor.list_get
        for _ in range(n):
            get(500)
        return n
    return body


def p7():
    lst = _java_list()

    def body(n):
        for _ in range(n):
            lst[500]
        return n
    return body


def floor_p8():
    floor = _floor()

    def body(n):
        for _ in range(n):
            for _ in floor.list_iter():
                pass
        return n * LIST_LENGTH
    return body


def p8():
    lst = _java_list()

    def body(n):
        for _ in range(n):
            for _ in lst:
                pass
        return n * LIST_LENGTH
    return body


def floor_p9():
    floor = _floor()

    def body(n):
        for _ in range(n):
            for _k, _v in floor.map_items():
                pass
        return n * MAP_SIZE
    return body


def p9():
    m = _java_map()

    def body(n):
        for _ in range(n):
            for _k, _v in m.items():
                pass
        return n * MAP_SIZE
    return body


def floor_p10():
    floor = _floor()
    d = _dict()

    def body(n):
        for _ in range(n):
            floor.dict_to_map(d)
        return n
    return body


def p10():
    unmodifiable = _java().jclass("java.util.Collections").unmodifiableMap
    d = _dict()
    if unmodifiable(d).get("k7") != 7:
        raise TypeError("the dict did not reach Java as a Map of its items")

    def body(n):
        for _ in range(n):
            unmodifiable(d)
        return n
    return body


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
    data = _java().jarray("B")(BYTES)

    def body(n):
        for _ in range(n):
            memoryview(data).release()
        return n
    return body


CASES = [
    ("FP6", floor_p6), ("P6", p6),
    ("FP7", floor_p7), ("P7", p7),
    ("FP8", floor_p8), ("P8", p8),
    ("FP9", floor_p9), ("P9", p9),
    ("FP10", floor_p10), ("P10", p10),
    ("FP11", floor_p11), ("FP11z", floor_p11z), ("P11", p11),
]
