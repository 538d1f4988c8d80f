package com.kavreen.python;

/**
 * A keyword argument of {@link PyObject#call} and {@link PyObject#callAttr}.
 * Keyword arguments follow all positional ones in the argument list.
 */
public final class Kwarg {
    /** The keyword name. */
    public final String key;
    /** The argument value, converted as any other argument. */
    public final Object value;

    /**
     * Creates a keyword argument.
     *
     * @param key the keyword name, not null
     * @param value the argument value
     */
    public Kwarg(String key, Object value) {
        if (key == null) {
            throw new NullPointerException("key");
        }
        this.key = key;
        this.value = value;
    }

    @Override
    public String toString() {
        return key + "=" + value;
    }
}
