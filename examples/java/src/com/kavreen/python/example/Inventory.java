package com.kavreen.python.example;

import com.kavreen.python.Kwarg;
import com.kavreen.python.PyException;
import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/**
 * Drives the Python module {@code inventory} from Java: calls with positional
 * and keyword arguments, reads and writes module attributes, converts results
 * and catches a Python error.
 */
public final class Inventory {
    private Inventory() {}

    /**
     * Runs the example.
     *
     * @param args the Python path: the directory of the {@code java} package
     *     and that of {@code inventory.py}, separated by {@code :}
     */
    public static void main(String[] args) {
        Python py = Python.start(args[0]);
        try (PyObject inventory = py.getModule("inventory")) {
            inventory.callAttr("add", "apple", 12, new Kwarg("price", 0.25));
            int pears = inventory.callAttr("add", "pear", 1, new Kwarg("price", 0.4)).toInt();
            System.out.println("pears in stock: " + pears);

            double total = inventory.callAttr("total_value").toDouble();
            System.out.printf("total value: %.2f %s%n", total, inventory.get("currency"));

            PyObject previous = inventory.put("currency", "EUR");
            System.out.println("currency was " + previous + ", is " + inventory.get("currency"));
            System.out.println(inventory.callAttr("describe", "apple"));
            System.out.println(inventory.callAttr("describe", "apple", new Kwarg("digits", 3)));

            String description = inventory.callAttr("describe", "pear").toJava(String.class);
            System.out.println("as a Java string: " + description.toUpperCase());

            try {
                inventory.callAttr("take", "pear", 5);
            } catch (PyException e) {
                System.out.println("caught: " + e.getMessage());
                e.printStackTrace(System.out);
            }
        }
    }
}
