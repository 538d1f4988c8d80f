package com.kavreen.python.tests;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Instant;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.OffsetDateTime;
import java.time.ZoneId;
import java.time.ZoneOffset;
import java.time.ZonedDateTime;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** java.time values and Paths to Python and back. */
class TimeConversionsTest {
    private static Python py;
    private static PyObject repr;

    private static final LocalDateTime WHEN = LocalDateTime.of(2024, 1, 2, 3, 4, 5, 6000);
    private static final ZoneOffset PLUS_5_30_15 = ZoneOffset.ofHoursMinutesSeconds(5, 30, 15);
    private static final ZoneId BERLIN = ZoneId.of("Europe/Berlin");

    @BeforeAll
    static void start() {
        py = TestPython.start();
        py.exec("import datetime, pathlib\n"
                + "from datetime import date, time, timedelta, timezone\n"
                + "from java import jclass\n"
                + "Arguments = jclass('com.kavreen.python.tests.TimeArguments')\n"
                + "try:\n    from zoneinfo import ZoneInfo\nexcept ImportError:\n    pass\n");
        repr = py.getBuiltins().get("repr");
    }

    private static String pythonRepr(String expression) {
        return repr.call(py.eval(expression)).toString();
    }

    // A Java value, the Python value it becomes, the class Python's value
    // converts to (toJava) and what toPlainJava gives back, where that is
    // not the Java value itself.
    static Stream<Arguments> values() {
        ZonedDateTime autumn = ZonedDateTime.of(LocalDateTime.of(2024, 10, 27, 2, 30), BERLIN);
        return Stream.of(
                Arguments.of(LocalDate.of(2024, 1, 2), "date(2024, 1, 2)", LocalDate.class, null),
                Arguments.of(LocalDate.of(1, 1, 1), "date(1, 1, 1)", LocalDate.class, null),
                Arguments.of(LocalDate.of(9999, 12, 31), "date(9999, 12, 31)", LocalDate.class, null),
                Arguments.of(LocalTime.of(3, 4, 5, 6000), "time(3, 4, 5, 6)", LocalTime.class, null),
                Arguments.of(LocalTime.MAX.withNano(999999000), "time(23, 59, 59, 999999)", LocalTime.class, null),
                Arguments.of(WHEN, "datetime.datetime(2024, 1, 2, 3, 4, 5, 6)", LocalDateTime.class, null),
                Arguments.of(LocalDateTime.of(1, 1, 1, 0, 0), "datetime.datetime(1, 1, 1)", LocalDateTime.class, null),
                Arguments.of(Instant.ofEpochSecond(1704164645, 6000),
                        "datetime.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=timezone.utc)", Instant.class,
                        OffsetDateTime.of(WHEN, ZoneOffset.UTC)),
                Arguments.of(Instant.ofEpochSecond(-1, 999999000),
                        "datetime.datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=timezone.utc)", Instant.class,
                        OffsetDateTime.of(1969, 12, 31, 23, 59, 59, 999999000, ZoneOffset.UTC)),
                Arguments.of(OffsetDateTime.of(WHEN, PLUS_5_30_15),
                        "datetime.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=timezone(timedelta(seconds=19815)))",
                        OffsetDateTime.class, null),
                Arguments.of(OffsetDateTime.of(WHEN, ZoneOffset.ofHours(-18)),
                        "datetime.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=timezone(timedelta(hours=-18)))",
                        OffsetDateTime.class, null),
                Arguments.of(ZonedDateTime.of(WHEN, PLUS_5_30_15),
                        "datetime.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=timezone(timedelta(seconds=19815)))",
                        ZonedDateTime.class, OffsetDateTime.of(WHEN, PLUS_5_30_15)),
                Arguments.of(ZonedDateTime.of(WHEN, BERLIN),
                        "datetime.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=ZoneInfo('Europe/Berlin'))",
                        ZonedDateTime.class, null),
                Arguments.of(autumn.withEarlierOffsetAtOverlap(),
                        "datetime.datetime(2024, 10, 27, 2, 30, tzinfo=ZoneInfo('Europe/Berlin'))",
                        ZonedDateTime.class, null),
                Arguments.of(autumn.withLaterOffsetAtOverlap(),
                        "datetime.datetime(2024, 10, 27, 2, 30, fold=1, tzinfo=ZoneInfo('Europe/Berlin'))",
                        ZonedDateTime.class, null),
                Arguments.of(ZonedDateTime.of(WHEN, ZoneId.of("UTC")),
                        "datetime.datetime(2024, 1, 2, 3, 4, 5, 6, tzinfo=ZoneInfo('UTC'))", ZonedDateTime.class,
                        null),
                Arguments.of(Paths.get("/tmp/a b"), "pathlib.Path('/tmp/a b')", Path.class, null),
                Arguments.of(Paths.get("rel"), "pathlib.Path('rel')", Path.class, null));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("values")
    void eachValueCrossesAsItsCounterpart(Object value, String python, Class<?> type, Object back) {
        assumeTrue(!python.contains("ZoneInfo") || TestPython.atLeast(9), "zoneinfo comes with Python 3.9");
        String expected = pythonRepr(python);
        assertEquals(expected, repr.call(PyObject.fromPlainJava(value)).toString(), "fromPlainJava");
        assertEquals(expected, repr.call(value).toString(), "as an argument");
        assertEquals("[" + expected + "]", repr.call(PyObject.fromPlainJava(Arrays.asList(value))).toString(),
                "fromPlainJava of a list");
        assertEquals(value, py.eval(python).toJava(type), "toJava");
        assertEquals(back == null ? value : back, py.eval(python).toPlainJava(), "toPlainJava");
        List<?> nested = (List<?>) py.eval("[" + python + "]").toPlainJava();
        assertEquals(Arrays.asList(back == null ? value : back), nested, "inside a list");
    }

    // A Python value and what the overloads of TimeArguments.of (each
    // converted type, String and Object) received for it. One after the
    // other, as the choice made for a naive datetime must not be kept for
    // an aware one.
    static Stream<Arguments> overloads() {
        return Stream.of(
                Arguments.of("datetime.datetime(2024, 1, 2, 3, 4)", "LocalDateTime 2024-01-02T03:04"),
                Arguments.of("datetime.datetime(2024, 1, 2, 3, 4, tzinfo=timezone.utc)", "OffsetDateTime 2024-01-02T03:04Z"),
                Arguments.of("datetime.datetime(2024, 1, 2, 3, 4, tzinfo=timezone(timedelta(hours=-5)))",
                        "OffsetDateTime 2024-01-02T03:04-05:00"),
                Arguments.of("datetime.datetime(2024, 1, 2, 3, 4, tzinfo=ZoneInfo('Europe/Berlin'))",
                        "ZonedDateTime 2024-01-02T03:04+01:00[Europe/Berlin]"),
                Arguments.of("datetime.datetime(2024, 1, 2, 3, 4)", "LocalDateTime 2024-01-02T03:04"),
                Arguments.of("date(2024, 1, 2)", "LocalDate 2024-01-02"),
                Arguments.of("time(3, 4)", "LocalTime 03:04"),
                Arguments.of("time(3, 4, tzinfo=timezone.utc)", "Object GuardedPyObject 03:04:00+00:00"),
                Arguments.of("pathlib.PurePosixPath('a/b')", "UnixPath a/b"),
                Arguments.of("'a/b'", "String a/b"),
                Arguments.of("datetime.timedelta(0)", "Object GuardedPyObject 0:00:00"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("overloads")
    void overloadsChooseTheValuesCounterpart(String python, String received) {
        assumeTrue(!python.contains("ZoneInfo") || TestPython.atLeast(9), "zoneinfo comes with Python 3.9");
        assertEquals(received, py.eval("Arguments.of(" + python + ")").toString());
    }

    @Test
    void fieldsTakeTheirTypes() {
        try {
            py.exec("Arguments.instantField = datetime.datetime(2024, 1, 2, tzinfo=timezone(timedelta(hours=1)))\n"
                    + "Arguments.dateField = date(2024, 1, 2)\n"
                    + "Arguments.pathField = pathlib.PurePath('/tmp/x')\n");
            assertEquals(Instant.parse("2024-01-01T23:00:00Z"), TimeArguments.instantField);
            assertEquals(LocalDate.of(2024, 1, 2), TimeArguments.dateField);
            assertEquals(Paths.get("/tmp/x"), TimeArguments.pathField);
            PyException e = assertThrows(PyException.class,
                    () -> py.exec("Arguments.instantField = datetime.datetime(2024, 1, 2)"));
            assertEquals("TypeError: Cannot convert a naive datetime to Java java.time.Instant: it has no time zone",
                    e.getMessage());
        } finally {
            TimeArguments.instantField = null;
            TimeArguments.dateField = null;
            TimeArguments.pathField = null;
        }
    }

    // Java values that Python's types cannot hold, and the error each gives.
    static Stream<Arguments> valuesPythonCannotHold() {
        return Stream.of(
                Arguments.of(LocalDate.of(10000, 1, 1), "ValueError: java.time.LocalDate \\+10000-01-01 is out of "
                        + "the range of Python's datetime.date \\(years 1 to 9999\\)"),
                Arguments.of(LocalDate.of(0, 12, 31), "ValueError: java.time.LocalDate 0000-12-31 is out of .*"),
                Arguments.of(Instant.ofEpochSecond(-62135596801L), "ValueError: java.time.Instant "
                        + "0000-12-31T23:59:59Z is out of the range of Python's datetime.datetime .*"),
                Arguments.of(Instant.ofEpochSecond(0, 1), "ValueError: java.time.Instant 1970-01-01T00:00:00.000000001Z"
                        + " has nanoseconds, which Python's datetime.datetime cannot hold: "
                        + "truncate it first \\(truncatedTo\\(ChronoUnit.MICROS\\)\\)"),
                Arguments.of(LocalTime.of(0, 0, 0, 1500), "ValueError: java.time.LocalTime 00:00:00.000001500 has "
                        + "nanoseconds.*"),
                Arguments.of(ZonedDateTime.of(WHEN, ZoneId.of("UTC+01:00")), "ValueError: java.time.ZonedDateTime "
                        + ".* has the time zone UTC\\+01:00, which Python's zoneinfo does not know"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("valuesPythonCannotHold")
    void valuesPythonCannotHoldAreClearErrors(Object value, String message) {
        PyException e = assertThrows(PyException.class, () -> PyObject.fromPlainJava(value));
        assertTrue(e.getMessage().matches(message), e.getMessage());
    }

    @Test
    void aZoneOnPythonsWithoutZoneinfoIsAClearError() {
        assumeTrue(!TestPython.atLeast(9), "zoneinfo comes with Python 3.9");
        PyException e = assertThrows(PyException.class, () -> PyObject.fromPlainJava(ZonedDateTime.of(WHEN, BERLIN)));
        assertTrue(e.getMessage().startsWith("ValueError: java.time.ZonedDateTime 2024-01-02T03:04:05.000006+01:00"
                + "[Europe/Berlin] has the time zone Europe/Berlin, which Python's zoneinfo does not know"),
                e.getMessage());
    }

    // A Python value, a class it cannot convert to, and the reason.
    static Stream<Arguments> pythonValuesJavaRefuses() {
        return Stream.of(
                Arguments.of("datetime.datetime(2024, 1, 2)", Instant.class, "a naive datetime"),
                Arguments.of("datetime.datetime(2024, 1, 2, tzinfo=timezone.utc)", LocalDateTime.class,
                        "an aware datetime"),
                Arguments.of("datetime.datetime(2024, 1, 2)", LocalDate.class, "datetime.datetime object"),
                Arguments.of("date(2024, 1, 2)", LocalDateTime.class, "datetime.date object"),
                Arguments.of("b'a/b'", Path.class, "bytes object"));
    }

    @ParameterizedTest(name = "{0} to {1}")
    @MethodSource("pythonValuesJavaRefuses")
    void pythonValuesJavaRefusesAreClassCastExceptions(String python, Class<?> type, String reason) {
        ClassCastException e = assertThrows(ClassCastException.class, () -> py.eval(python).toJava(type));
        assertTrue(e.getMessage().contains(reason), e.getMessage());
    }
}
