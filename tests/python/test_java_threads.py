"""Threads and references: Python threads calling Java at once, Java
threads calling back into Python, and long loops that keep JNI local
references bounded."""
import gc
import threading
import time
import unittest

import java
from java import jclass


def run_threads(target, count):
    errors = []

    def guarded(i):
        try:
            target(i)
        except BaseException as e:  # reported by the test thread
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return errors


class Counter(java.implements("java.lang.Runnable")):
    def __init__(self):
        self.count = 0
        self.lock = threading.Lock()

    def run(self):
        with self.lock:
            self.count += 1


def java_heap_used():
    runtime = jclass("java.lang.Runtime").getRuntime()
    for _ in range(3):
        jclass("java.lang.System").gc()
    return runtime.totalMemory() - runtime.freeMemory()


class ThreadTest(unittest.TestCase):
    def test_eight_python_threads_call_java_at_once(self):
        results = {}
        StringBuilder = jclass("java.lang.StringBuilder")
        Math = jclass("java.lang.Math")
        barrier = threading.Barrier(8)

        def work(i):
            barrier.wait()
            sb = StringBuilder()
            for k in range(2000):
                sb.append(Math.max(i, k % 3))
            results[i] = sb.length()
            # A Java lock that other Python threads also take: the lock is
            # released while Java runs, or they would deadlock.
            jclass("java.lang.Thread").sleep(1)

        self.assertEqual(run_threads(work, 8), [])
        self.assertEqual(sorted(results), list(range(8)))
        self.assertTrue(all(results[i] >= 2000 for i in results))

    def test_java_threads_call_back_while_python_threads_wait_in_java(self):
        counter = Counter()
        Thread = jclass("java.lang.Thread")
        workers = [Thread(counter) for _ in range(8)]

        def start_and_join(i):
            workers[i].start()
            workers[i].join()

        self.assertEqual(run_threads(start_and_join, 8), [])
        self.assertEqual(counter.count, 8)

    def test_threads_attach_on_first_use_and_detach_at_the_end(self):
        Thread = jclass("java.lang.Thread")
        threads = []

        def work(i):
            threads.append(Thread.currentThread())

        self.assertEqual(run_threads(work, 4), [])
        self.assertEqual(len({t.getId() for t in threads}), 4)
        self.assertNotIn(Thread.currentThread().getId(), {t.getId() for t in threads})
        # A thread detaches as its last act, after join() has returned.
        for _ in range(1000):
            if not any(t.isAlive() for t in threads):
                break
            time.sleep(0.01)
        self.assertEqual([t.isAlive() for t in threads], [False] * 4)

    def test_a_million_calls_keep_local_references_bounded(self):
        Integer = jclass("java.lang.Integer")
        builder = jclass("java.lang.StringBuilder")()
        text = jclass("java.lang.String")

        def loop(_):
            for i in range(1000000):
                # Each call makes Java objects: a String result, a builder
                # returned from append, a boxed value. A leaked local
                # reference would keep every one of them alive.
                Integer.toString(i)
                builder.setLength(0)
                builder.append(i).append("x")
                text.valueOf(i % 7)

        gc.collect()
        before = java_heap_used()
        # On a thread that Python started, whose JNI frame lasts until the
        # thread ends, and on this one.
        self.assertEqual(run_threads(loop, 1), [])
        loop(0)
        growth = java_heap_used() - before
        print("\nJava heap growth after 2,000,000 iterations: %d bytes" % growth)
        self.assertLess(growth, 16 * 1024 * 1024)

    def test_primitive_calls_keep_local_references_bounded_when_they_throw(self):
        # A call that takes and returns only primitives runs without a local
        # frame once its overload is cached; the exceptions it throws must
        # still leave no local reference behind on a thread whose JNI frame
        # lasts until it ends.
        Math = jclass("java.lang.Math")
        ArithmeticException = jclass("java.lang.ArithmeticException")
        big = 1 << 40

        def loop(_):
            for i in range(100000):
                self.assertEqual(Math.max(i, 3), max(i, 3))
                with self.assertRaises(ArithmeticException):
                    Math.toIntExact(big + i)

        gc.collect()
        before = java_heap_used()
        self.assertEqual(run_threads(loop, 1), [])
        loop(0)
        gc.collect()
        growth = java_heap_used() - before
        print("\nJava heap growth after 200,000 exceptions: %d bytes" % growth)
        self.assertLess(growth, 16 * 1024 * 1024)


if __name__ == "__main__":
    unittest.main()
