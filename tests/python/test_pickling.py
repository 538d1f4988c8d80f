import copy
import pickle
import sys
import unittest

import pelsor_java
from support import library_entries, raised

SavedException = pelsor_java.SavedException
# Spelled out as a string: inside a class body the name would be mangled.
UNPICKLE = "__pyx_unpickle_SavedException"
unpickle = getattr(pelsor_java, UNPICKLE)
CHECKSUM = 32476757


class Record(SavedException):
    """A Python subclass, so its instances have a dictionary."""


def empty(cls=SavedException):
    return SavedException.__new__(cls)


def with_fields(exc_info, java_cls_name, cls=SavedException):
    record = empty(cls)
    record.__setstate__((exc_info, java_cls_name))
    return record


def fields(record):
    value = record.__reduce__()
    state = value[2] if len(value) == 3 else value[1][2]
    return state[:2]


class ReduceTest(unittest.TestCase):
    def test_reduce_values(self):
        cases = [
            ("both fields None: state in the arguments", empty(), (unpickle, (SavedException, CHECKSUM, (None, None)))),
            ("a class name: set-state form", with_fields(None, "java.lang.Error"),
             (unpickle, (SavedException, CHECKSUM, None), (None, "java.lang.Error"))),
            ("an exception triple: set-state form", with_fields(("t", "v", None), None),
             (unpickle, (SavedException, CHECKSUM, None), (("t", "v", None), None))),
            ("a subclass: its dictionary is the third item", Record(),
             (unpickle, (Record, CHECKSUM, None), ((None, None, None), None, {}))),
        ]
        for name, record, expected in cases:
            with self.subTest(name):
                self.assertEqual(record.__reduce__(), expected)

    def test_round_trips(self):
        record = Record("java.lang.Error")
        record.extra = [1, 2]
        records = [("empty", empty()), ("class name", with_fields(None, "java.lang.Error")),
                   ("subclass with a dictionary", record)]
        copiers = [("pickle", lambda r: pickle.loads(pickle.dumps(r))), ("copy", copy.copy),
                   ("deepcopy", copy.deepcopy)]
        for name, original in records:
            for copier_name, copier in copiers:
                with self.subTest(name, copier=copier_name):
                    clone = copier(original)
                    self.assertIsNot(clone, original)
                    self.assertIs(type(clone), type(original))
                    self.assertEqual(fields(clone), fields(original))
                    self.assertEqual(getattr(clone, "__dict__", None), getattr(original, "__dict__", None))

    def test_a_captured_traceback_cannot_be_pickled(self):
        try:
            raise ValueError("x")
        except ValueError:
            record = SavedException()
        with self.assertRaisesRegex(TypeError, "cannot pickle 'traceback' object"):
            pickle.dumps(record)

    def test_reduce_reads_the_module_global(self):
        try:
            pelsor_java.__dict__[UNPICKLE] = "rebound"
            self.assertEqual(empty().__reduce__()[0], "rebound")
            del pelsor_java.__dict__[UNPICKLE]
            with self.assertRaisesRegex(NameError, "name '%s' is not defined" % UNPICKLE):
                empty().__reduce__()
        finally:
            pelsor_java.__dict__[UNPICKLE] = unpickle


class SetStateTest(unittest.TestCase):
    def test_bad_states(self):
        cases = [
            ([None, None], TypeError, "Expected tuple, got list"),
            (None, TypeError, "'NoneType' object is not subscriptable"),
            ((1,), IndexError, "tuple index out of range"),
        ]
        for st, error, message in cases:
            with self.subTest(state=st):
                exc = raised(empty().__setstate__, st)
                self.assertIs(type(exc), error)
                self.assertEqual(str(exc), message)
                self.assertEqual(library_entries(exc), ["pelsor_java.SavedException.__setstate__"])

    def test_a_short_state_keeps_the_field_set_before_the_failure(self):
        record = with_fields(None, "java.lang.Error")
        with self.assertRaises(IndexError):
            record.__setstate__(("first",))
        self.assertEqual(fields(record), ("first", "java.lang.Error"))

    def test_a_third_item_updates_the_dictionary_of_a_subclass_only(self):
        record = empty(Record)
        record.__setstate__((None, None, {"a": 1}))
        self.assertEqual(record.a, 1)
        plain = empty()
        self.assertIsNone(plain.__setstate__((None, "x", {"a": 1})))
        self.assertEqual(fields(plain), (None, "x"))


class UnpickleTest(unittest.TestCase):
    def test_rebuilds_with_or_without_a_state(self):
        self.assertEqual(fields(unpickle(SavedException, CHECKSUM, None)), (None, None))
        record = unpickle(**{"__pyx_type": Record, "__pyx_checksum": CHECKSUM, "__pyx_state": (1, "n", {"a": 2})})
        self.assertEqual((type(record), fields(record), record.a), (Record, (1, "n"), 2))

        class Number:
            def __int__(self):
                return CHECKSUM

        self.assertEqual(fields(unpickle(SavedException, Number(), ("e", None))), ("e", None))

    def test_failures(self):
        takes = "__pyx_unpickle_SavedException() takes exactly 3 positional arguments (%d given)"
        cases = [
            ((), {}, TypeError, takes % 0),
            ((SavedException, CHECKSUM), {}, TypeError, takes % 2),
            ((SavedException, CHECKSUM, None, None), {}, TypeError, takes % 4),
            ((SavedException,), {"__pyx_state": None}, TypeError, takes % 1),
            ((SavedException, CHECKSUM, None), {"other": 1}, TypeError,
             "__pyx_unpickle_SavedException() got an unexpected keyword argument 'other'"),
            ((SavedException, CHECKSUM), {"__pyx_state": None, "__pyx_type": int}, TypeError,
             "__pyx_unpickle_SavedException() got multiple values for keyword argument '__pyx_type'"),
            ((SavedException, 0, None), {}, pickle.PickleError,
             "Incompatible checksums (0 vs 0x1ef8e55 = (exc_info, java_cls_name))"),
            ((SavedException, "32476757", None), {}, TypeError, "an integer is required"),
            ((SavedException, 2 ** 64, None), {}, OverflowError, "Python int too large to convert to C long"),
            ((int, CHECKSUM, None), {}, TypeError,
             "pelsor_java.SavedException.__new__(int): int is not a subtype of pelsor_java.SavedException"),
            ((SavedException, CHECKSUM, [1, 2]), {}, TypeError, "Expected tuple, got list"),
            ((SavedException, CHECKSUM, (1,)), {}, IndexError, "tuple index out of range"),
        ]
        for args, kwargs, error, message in cases:
            with self.subTest(args=args, kwargs=kwargs):
                exc = raised(unpickle, *args, **kwargs)
                self.assertIsInstance(exc, error)
                self.assertEqual(str(exc), message)
                self.assertEqual(library_entries(exc), ["pelsor_java." + UNPICKLE])

    def test_pickle_error_is_that_of_the_pickle_module(self):
        with self.assertRaises(pickle.PickleError) as cm:
            unpickle(SavedException, 1, None)
        self.assertIs(type(cm.exception), sys.modules["pickle"].PickleError)

    def test_is_found_by_name(self):
        self.assertEqual(unpickle.__module__, "pelsor_java")
        self.assertIs(pickle.loads(pickle.dumps(unpickle)), unpickle)
