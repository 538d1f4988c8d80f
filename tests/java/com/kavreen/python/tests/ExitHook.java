package com.kavreen.python.tests;

import java.io.File;

/**
 * A shutdown hook for a process that Python started: it tells whether a
 * file marked deleteOnExit is still there when the hooks run.
 */
public final class ExitHook extends Thread {
    private final String marked;

    public ExitHook(String marked) {
        this.marked = marked;
    }

    @Override
    public void run() {
        System.out.println("java hook ran, marked file exists: " + new File(marked).exists());
    }
}
