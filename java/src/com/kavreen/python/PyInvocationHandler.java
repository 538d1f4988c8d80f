package com.kavreen.python;

import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;

/**
 * Runs the methods of a Java proxy object on the Python object that
 * implements the proxy's interfaces. The Python package {@code java} makes
 * these proxies and registers {@link #invokeNative}.
 */
final class PyInvocationHandler implements InvocationHandler {
    private final PyObject target;

    PyInvocationHandler(PyObject target) {
        this.target = target;
    }

    /** The Python object, read by native code to unwrap a proxy. */
    PyObject target() {
        return target;
    }

    // The call runs in the target's interpreter, which it holds open.
    @Override
    public Object invoke(Object proxy, Method method, Object[] args) {
        Python.requireRunning();
        Interpreter owner = target.owner;
        if (owner == null) {
            return invokeNative(target, method, args);
        }
        owner.enter();
        try {
            return invokeNative(target, method, args);
        } finally {
            owner.exit();
        }
    }

    private static native Object invokeNative(PyObject target, Method method, Object[] args);
}
