package com.kavreen.bench;

/** The exception that the floor builds natively, with a merged stack trace. */
public final class FloorException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /**
     * Creates the exception.
     *
     * @param message the one-line Python text
     */
    public FloorException(String message) {
        super(message);
    }
}
