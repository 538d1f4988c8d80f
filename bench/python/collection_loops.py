"""The loops of the collection and buffer cases (P6 to P11), shared by
pelsor's run and the peer's: each is given the Java objects it works on and
returns the timed body, which gives back its count of operations."""

LIST_LENGTH = 1000
MAP_SIZE = 1000
DICT_SIZE = 100
BYTES = 1 << 20


def filled_list(lst):
    for i in range(LIST_LENGTH):
        lst.add(i)
    return lst


def filled_map(m):
    for i in range(MAP_SIZE):
        m.put("k%d" % i, i)
    return m


def items_dict():
    return {"k%d" % i: i for i in range(DICT_SIZE)}


def length(lst):
    def body(n):
        for _ in range(n):
            len(lst)
        return n
    return body


def item(lst):
    def body(n):
        for _ in range(n):
            lst[500]
        return n
    return body


def iteration(lst):
    def body(n):
        for _ in range(n):
            for _ in lst:
                pass
        return n * LIST_LENGTH
    return body


def map_items(m):
    def body(n):
        for _ in range(n):
            for _k, _v in m.items():
                pass
        return n * MAP_SIZE
    return body


def to_map(unmodifiable, d):
    def body(n):
        for _ in range(n):
            unmodifiable(d)
        return n
    return body


def buffer(data):
    def body(n):
        for _ in range(n):
            memoryview(data).release()
        return n
    return body
