"""Python's dates, times and paths meeting Java's java.time types and
java.nio.file.Path: which Java value each becomes, exactly, and the values
that Java's types refuse."""
import os
import pathlib
import tempfile
import unittest
from datetime import date, datetime, time, timedelta, timezone, tzinfo

from java import jarray, jclass

try:
    from zoneinfo import ZoneInfo
except ImportError:  # before 3.9
    ZoneInfo = None

ChronoUnit = jclass("java.time.temporal.ChronoUnit")
Files = jclass("java.nio.file.Files")
Paths = jclass("java.nio.file.Paths")
Timestamp = jclass("java.sql.Timestamp")

PLUS_5_30_15 = timezone(timedelta(hours=5, minutes=30, seconds=15))
MINUS_5 = timezone(timedelta(hours=-5))


class FixedZone(tzinfo):
    """A time zone of a library of its own: two hours east, named by no id."""

    def utcoffset(self, dt):
        return timedelta(hours=2)

    def dst(self, dt):
        return timedelta(0)


class FsPath:
    """A path of a library of its own."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def zoned(*fields, key="Europe/Berlin", fold=0):
    return datetime(*fields, tzinfo=ZoneInfo(key), fold=fold)


def as_java(value, java_type):
    """`value` as an element of a Java array of `java_type`: the Java value."""
    return jarray("L%s;" % java_type.replace(".", "/"))([value])[0]


def received(value, java_type):
    java_value = as_java(value, java_type)
    return "%s %s" % (java_value.getClass().getSimpleName(), java_value.toString())


class PythonToJavaTest(unittest.TestCase):
    def test_each_value_becomes_the_java_value_it_names(self):
        cases = [(datetime(2024, 1, 2, 3, 4, 5, 6), "LocalDateTime", "LocalDateTime 2024-01-02T03:04:05.000006"),
                 (datetime(1, 1, 1), "LocalDateTime", "LocalDateTime 0001-01-01T00:00"),
                 (datetime(9999, 12, 31, 23, 59, 59, 999999), "LocalDateTime",
                  "LocalDateTime 9999-12-31T23:59:59.999999"),
                 (datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=timezone.utc), "OffsetDateTime",
                  "OffsetDateTime 2024-01-02T03:04:05.000006Z"),
                 (datetime(2024, 1, 2, 3, 4, tzinfo=PLUS_5_30_15), "OffsetDateTime",
                  "OffsetDateTime 2024-01-02T03:04+05:30:15"),
                 (datetime(2024, 1, 2, 3, 4, tzinfo=FixedZone()), "OffsetDateTime",
                  "OffsetDateTime 2024-01-02T03:04+02:00"),
                 (datetime(2024, 1, 2, 3, 4, tzinfo=PLUS_5_30_15), "ZonedDateTime",
                  "ZonedDateTime 2024-01-02T03:04+05:30:15"),
                 (datetime(2024, 1, 2, 3, 4, tzinfo=FixedZone()), "ZonedDateTime",
                  "ZonedDateTime 2024-01-02T03:04+02:00"),
                 (datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=MINUS_5), "Instant", "Instant 2024-01-02T08:04:05.000006Z"),
                 (datetime(2024, 1, 2, tzinfo=PLUS_5_30_15), "Instant", "Instant 2024-01-01T18:29:45Z"),
                 (datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=timezone.utc), "Instant",
                  "Instant 1969-12-31T23:59:59.999999Z"),
                 (datetime(1, 1, 1, tzinfo=timezone.utc), "Instant", "Instant 0001-01-01T00:00:00Z"),
                 (datetime(9999, 12, 31, 23, tzinfo=MINUS_5), "Instant", "Instant +10000-01-01T04:00:00Z"),
                 # An offset of a fraction of a second: the instant keeps it.
                 (datetime(2024, 1, 2, tzinfo=timezone(timedelta(microseconds=1))), "Instant",
                  "Instant 2024-01-01T23:59:59.999999Z"),
                 (datetime(2024, 1, 2, tzinfo=FixedZone()), "Instant", "Instant 2024-01-01T22:00:00Z"),
                 (date(2024, 1, 2), "LocalDate", "LocalDate 2024-01-02"),
                 (date(1, 1, 1), "LocalDate", "LocalDate 0001-01-01"),
                 (time(3, 4, 5, 6), "LocalTime", "LocalTime 03:04:05.000006"),
                 (time(), "LocalTime", "LocalTime 00:00"),
                 # Where several types fit, the closest counterpart.
                 (datetime(2024, 1, 2, 3, 4), "temporal.Temporal", "LocalDateTime 2024-01-02T03:04"),
                 (datetime(2024, 1, 2, 3, 4, tzinfo=MINUS_5), "temporal.Temporal",
                  "OffsetDateTime 2024-01-02T03:04-05:00"),
                 (date(2024, 1, 2), "temporal.Temporal", "LocalDate 2024-01-02"),
                 (time(3, 4), "temporal.TemporalAccessor", "LocalTime 03:04")]
        if ZoneInfo:
            cases += [(zoned(2024, 1, 2, 3, 4, 5, 6), "ZonedDateTime",
                       "ZonedDateTime 2024-01-02T03:04:05.000006+01:00[Europe/Berlin]"),
                      (zoned(2024, 7, 2, 3, 4, key="America/New_York"), "ZonedDateTime",
                       "ZonedDateTime 2024-07-02T03:04-04:00[America/New_York]"),
                      (zoned(2024, 1, 2, key="UTC"), "ZonedDateTime", "ZonedDateTime 2024-01-02T00:00Z[UTC]"),
                      # The hour that the clocks repeat in autumn: fold is the later one.
                      (zoned(2024, 10, 27, 2, 30), "ZonedDateTime",
                       "ZonedDateTime 2024-10-27T02:30+02:00[Europe/Berlin]"),
                      (zoned(2024, 10, 27, 2, 30, fold=1), "ZonedDateTime",
                       "ZonedDateTime 2024-10-27T02:30+01:00[Europe/Berlin]"),
                      (zoned(2024, 10, 27, 2, 30), "Instant", "Instant 2024-10-27T00:30:00Z"),
                      (zoned(2024, 10, 27, 2, 30, fold=1), "Instant", "Instant 2024-10-27T01:30:00Z"),
                      (zoned(2024, 7, 2, 3, 4), "OffsetDateTime", "OffsetDateTime 2024-07-02T03:04+02:00"),
                      (zoned(2024, 7, 2, 3, 4), "temporal.Temporal",
                       "ZonedDateTime 2024-07-02T03:04+02:00[Europe/Berlin]")]
        for value, java_type, expected in cases:
            with self.subTest(value=value, java_type=java_type):
                self.assertEqual(received(value, "java.time." + java_type), expected)

    def test_paths(self):
        cases = [(pathlib.PurePosixPath("a/b c"), "a/b c"), (pathlib.Path("/tmp"), "/tmp"), (FsPath("x/y"), "x/y"),
                 (FsPath(b"x/z"), "x/z")]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(as_java(value, "java.nio.file.Path").toString(), expected)
        with tempfile.TemporaryDirectory() as folder:
            here = pathlib.Path(folder, "data.bin")
            here.write_bytes(b"\x00\x01")
            self.assertTrue(Files.exists(here))   # varargs after the Path
            self.assertEqual(bytes(Files.readAllBytes(here)), b"\x00\x01")
        # resolve(Path) for a path, resolve(String) for a str
        self.assertEqual(str(Paths.get("a").resolve(pathlib.PurePath("b"))), os.path.join("a", "b"))
        self.assertEqual(str(Paths.get("a").resolve("c")), os.path.join("a", "c"))

    def test_java_methods_take_them_and_give_java_objects(self):
        self.assertEqual(ChronoUnit.DAYS.between(date(2024, 1, 1), date(2024, 3, 1)), 60)
        self.assertEqual(ChronoUnit.MINUTES.between(datetime(2024, 1, 1, tzinfo=timezone.utc),
                                                    datetime(2024, 1, 1, tzinfo=MINUS_5)), 300)
        stamp = Timestamp.valueOf(datetime(2024, 1, 2, 3, 4, 5, 6))  # valueOf(LocalDateTime), not (String)
        self.assertEqual(stamp.toString(), "2024-01-02 03:04:05.000006")
        local = stamp.toLocalDateTime()
        self.assertIsInstance(local, jclass("java.time.LocalDateTime"))
        self.assertEqual(local.getNano(), 6000)

    def test_values_java_cannot_take_are_clear_errors(self):
        naive, aware = datetime(2024, 1, 2, 3, 4), datetime(2024, 1, 2, 3, 4, tzinfo=timezone.utc)
        cases = [("Instant", naive, TypeError, "^Cannot convert a naive datetime to Java java.time.Instant: it has no "
                                               "time zone$"),
                 ("OffsetDateTime", naive, TypeError, "naive datetime to Java java.time.OffsetDateTime"),
                 ("ZonedDateTime", naive, TypeError, "naive datetime to Java java.time.ZonedDateTime"),
                 ("LocalDateTime", aware, TypeError,
                  "^Cannot convert an aware datetime to Java java.time.LocalDateTime: it has a time zone$"),
                 ("LocalTime", time(3, tzinfo=timezone.utc), TypeError, "aware time to Java java.time.LocalTime"),
                 ("LocalDate", naive, TypeError,
                  "^Cannot convert datetime.datetime object to Java java.time.LocalDate$"),
                 ("Instant", date(2024, 1, 2), TypeError,
                  "Cannot convert datetime.date object to Java java.time.Instant"),
                 ("LocalDate", "2024-01-02", TypeError, "Cannot convert str object to Java java.time.LocalDate"),
                 ("OffsetDateTime", datetime(2024, 1, 2, tzinfo=timezone(timedelta(microseconds=1))), ValueError,
                  "^the offset of 0:00:00.000001 from UTC is not a whole number of seconds, which Java's ZoneOffset "
                  "needs$"),
                 ("nio.file.Path", "a/b", TypeError, "^Cannot convert str object to Java java.nio.file.Path$"),
                 ("nio.file.Path", b"a/b", TypeError, "Cannot convert bytes object to Java java.nio.file.Path"),
                 ("nio.file.Path", FsPath(5), TypeError, "expected FsPath.__fspath__\\(\\) to return str or bytes")]
        for java_type, value, error, message in cases:
            with self.subTest(java_type=java_type, value=value):
                name = java_type if "." in java_type else "time." + java_type
                with self.assertRaisesRegex(error, message):
                    as_java(value, "java." + name)
        # A method that only that type would fit says the same.
        with self.assertRaisesRegex(TypeError, "^Cannot convert a naive datetime to Java java.time.Instant"):
            getattr(jclass("java.util.Date"), "from")(naive)
        with self.assertRaisesRegex(TypeError, "^Cannot convert datetime.datetime object to Java java.time.LocalDate$"):
            jclass("java.sql.Date").valueOf(naive)  # valueOf(String), valueOf(LocalDate)

    def test_a_failing_utcoffset_is_its_own_error(self):
        class Broken(tzinfo):
            def utcoffset(self, dt):
                raise KeyError("no offset")

        for java_type in ("Instant", "temporal.Temporal"):
            with self.subTest(java_type=java_type):
                with self.assertRaisesRegex(KeyError, "no offset"):
                    as_java(datetime(2024, 1, 2, tzinfo=Broken()), "java.time." + java_type)


if __name__ == "__main__":
    unittest.main()
