package com.kavreen.python;

/**
 * A Python exception that reached Java. Its message is the one-line Python
 * text ("ValueError: bad value") and its stack trace shows the Python frames,
 * as classes whose names begin with {@code <python>.}, between the Java ones.
 */
public class PyException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /**
     * Creates an exception with the given message.
     *
     * @param message the text of the exception
     */
    public PyException(String message) {
        super(message);
    }
}
