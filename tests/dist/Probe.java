import com.kavreen.python.PyObject;
import com.kavreen.python.Python;

/**
 * Starts Python from whatever pelsor the class path holds and makes a call;
 * with the arguments "" and "wait", then waits for standard input to end.
 */
public class Probe {
    public static void main(String[] args) throws java.io.IOException {
        Python py = Python.start(args.length > 0 ? args[0] : null);
        try (PyObject operator = py.getModule("operator");
                PyObject java = py.getModule("java");
                PyObject sys = py.getModule("sys")) {
            System.out.println("sum " + operator.callAttr("add", 2, 3).toInt());
            System.out.println("pelsor " + Python.version() + " java " + java.get("__version__"));
            System.out.println("python " + Python.pythonVersion() + " executable " + sys.get("executable"));
            System.out.println("package " + java.get("__file__"));
        }
        if (args.length > 1 && args[1].equals("wait")) {
            // Holds the JVM, and what it loaded, until standard input ends.
            while (System.in.read() >= 0) {
                continue;
            }
        }
    }
}
