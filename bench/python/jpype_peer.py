"""The peer's side of the bench: P1 to P5 and start-up through JPype, run by
Debian's python3 with the same timing as ours.

    jpype_peer.py cases LIBJVM BENCH_JAR "ROUNDS WARMUP_S ROUND_S"
    jpype_peer.py startup LIBJVM BENCH_JAR
"""
import os
import sys

import jpype

# Debian ships JPype's own Java classes apart from the Python package, and
# its JPype looks for them only next to its extension module.
SUPPORT_JAR = "/usr/share/java/org.jpype.jar"

ARRAY_LENGTH = 1000


def p1():
    Math = jpype.JClass("java.lang.Math")

    def body(n):
        for _ in range(n):
            Math.max(1, 2)
        return n
    return body


def p2():
    array_list = jpype.JClass("java.util.ArrayList")()

    def body(n):
        array_list.clear()
        for _ in range(n):
            array_list.add("x")
        return n
    return body


def p3():
    Integer = jpype.JClass("java.lang.Integer")
    NumberFormatException = jpype.JClass("java.lang.NumberFormatException")

    def body(n):
        for _ in range(n):
            try:
                Integer.parseInt("x")
            except NumberFormatException:
                pass
        return n
    return body


def p4():
    array = jpype.JClass("com.kavreen.bench.Loops").intArray(ARRAY_LENGTH)

    def body(n):
        for _ in range(n):
            for _ in array:
                pass
        return n * ARRAY_LENGTH
    return body


def p5():
    @jpype.JImplements("java.util.function.IntBinaryOperator")
    class Adder:
        @jpype.JOverride
        def applyAsInt(self, a, b):
            return a + b

    op = Adder()
    Loops = jpype.JClass("com.kavreen.bench.Loops")

    def body(n):
        Loops.loop(op, n)
        return n
    return body


def main(argv):
    mode, libjvm, jar = argv[1:4]
    classpath = [jar] + ([SUPPORT_JAR] if os.path.exists(SUPPORT_JAR) else [])
    if mode == "startup":
        jpype.startJVM(libjvm, classpath=classpath)
        import json  # noqa: F401
        return
    import bench_timing
    jpype.startJVM(libjvm, "-Xms1g", "-Xmx1g", "-XX:+AlwaysPreTouch", classpath=classpath,
                   convertStrings=False)
    import jpype_peer_collections
    cases = [("P1", p1), ("P2", p2), ("P3", p3), ("P4", p4), ("P5", p5)] + jpype_peer_collections.CASES
    rounds, warmup_s, round_s, _ = bench_timing.parse_args(argv[4])
    sys.stdout.write(bench_timing.measure(cases, rounds, warmup_s, round_s))


if __name__ == "__main__":
    main(sys.argv)
