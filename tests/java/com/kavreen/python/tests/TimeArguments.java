package com.kavreen.python.tests;

import java.nio.file.Path;
import java.time.Instant;
import java.time.LocalDate;
import java.time.LocalDateTime;
import java.time.LocalTime;
import java.time.OffsetDateTime;
import java.time.ZonedDateTime;

/**
 * Overloads and fields of the converted date, time and path types, for
 * Python code that the tests run: each result names the type Java received
 * and its text.
 */
public final class TimeArguments {
    public static Instant instantField;
    public static LocalDate dateField;
    public static Path pathField;

    private TimeArguments() {}

    private static String named(Object value) {
        return value == null ? "null" : value.getClass().getSimpleName() + " " + value;
    }

    public static String of(Instant value) {
        return named(value);
    }

    public static String of(LocalDateTime value) {
        return named(value);
    }

    public static String of(OffsetDateTime value) {
        return named(value);
    }

    public static String of(ZonedDateTime value) {
        return named(value);
    }

    public static String of(LocalDate value) {
        return named(value);
    }

    public static String of(LocalTime value) {
        return named(value);
    }

    public static String of(Path value) {
        return named(value);
    }

    public static String of(String value) {
        return "String " + value;
    }

    public static String of(Object value) {
        return "Object " + named(value);
    }
}
