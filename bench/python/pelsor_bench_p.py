"""The Python-to-Java cases, run inside the interpreter that Java started,
with their floors from the bench-only module pelsor_floor."""
import bench_timing
import pelsor_bench_collections
import pelsor_floor

ARRAY_LENGTH = 1000


def _java():
    import java
    return java


def loop_overhead():
    def body(n):
        for _ in range(n):
            pass
        return n
    return body


def floor_p1():
    floor = pelsor_floor

    def body(n):
        for _ in range(n):
            floor.max(1, 2)
        return n
    return body


def floor_p2():
    floor = pelsor_floor

    def body(n):
        floor.list_clear()
        for _ in range(n):
            floor.list_add("x")
        return n
    return body


def floor_p3():
    floor = pelsor_floor

    def body(n):
        for _ in range(n):
            try:
                floor.parse_int("x")
            except ValueError:
                pass
        return n
    return body


def floor_p4():
    floor = pelsor_floor

    def body(n):
        for _ in range(n):
            for _ in floor.int_array():
                pass
        return n * ARRAY_LENGTH
    return body


def floor_p5():
    floor = pelsor_floor
    floor.set_callback(Adder().applyAsInt)

    def body(n):
        floor.loop(n)
        return n
    return body


class Adder:
    def applyAsInt(self, a, b):
        return a + b


def p1():
    Math = _java().jclass("java.lang.Math")

    def body(n):
        for _ in range(n):
            Math.max(1, 2)
        return n
    return body


def p2():
    array_list = _java().jclass("java.util.ArrayList")()

    def body(n):
        array_list.clear()
        for _ in range(n):
            array_list.add("x")
        return n
    return body


def p3():
    java = _java()
    Integer = java.jclass("java.lang.Integer")
    NumberFormatException = java.jclass("java.lang.NumberFormatException")
    if not (isinstance(NumberFormatException, type) and issubclass(NumberFormatException, BaseException)):
        raise TypeError("Java exception classes are not Python exception classes")

    def body(n):
        for _ in range(n):
            try:
                Integer.parseInt("x")
            except NumberFormatException:
                pass
        return n
    return body


def p4():
    array = _java().jclass("com.kavreen.bench.Loops").intArray(ARRAY_LENGTH)
    if len(array) != ARRAY_LENGTH:
        raise TypeError("int[] arrived with %d elements" % len(array))

    def body(n):
        for _ in range(n):
            for _ in array:
                pass
        return n * ARRAY_LENGTH
    return body


def p5():
    java = _java()
    op = java_adder(java)
    Loops = java.jclass("com.kavreen.bench.Loops")

    def body(n):
        Loops.loop(op, n)
        return n
    return body


def java_adder(java):
    """A Python object that Java sees as an IntBinaryOperator."""
    class JavaAdder(java.implements("java.util.function.IntBinaryOperator"), Adder):
        pass
    return JavaAdder()


# Each case next to its floors: the harness takes their ratio round by round.
CASES = [
    ("PL", loop_overhead),
    ("FP1", floor_p1), ("P1", p1),
    ("FP2", floor_p2), ("P2", p2),
    ("FP3", floor_p3), ("P3", p3),
    ("FP4", floor_p4), ("P4", p4),
    ("FP5", floor_p5), ("P5", p5),
] + pelsor_bench_collections.CASES


def run(args):
    rounds, warmup_s, round_s, only = bench_timing.parse_args(args)
    return bench_timing.measure(bench_timing.select(CASES, only), rounds, warmup_s, round_s)
