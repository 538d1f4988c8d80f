import com.kavreen.python.PyObject;
import com.kavreen.python.Python;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * Calls a Python function N times and drops every result, then prints the
 * process's peak resident memory and the JVM's committed heap: what the
 * handles of dropped PyObjects cost where collections are left to the JVM.
 * Run by handles_rss.sh.
 */
public final class HandlesRss {
    private HandlesRss() {}

    private static long statusKb(String field) throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith(field + ":")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        return -1;
    }

    public static void main(String[] args) throws IOException {
        long calls = Long.parseLong(args[1]);
        Python py = Python.start(args[0]);
        PyObject f = py.eval("lambda x: str(x)");
        long maxCommitted = 0;
        for (long i = 0; i < calls; ++i) {
            f.call(i);
            if (i % (calls / 20) == 0) {
                maxCommitted = Math.max(maxCommitted, Runtime.getRuntime().totalMemory());
            }
        }
        Runtime rt = Runtime.getRuntime();
        System.out.printf("%d calls: peak RSS %d MB, committed heap at most %d MB (max heap %d MB), "
                              + "%d collections, options %s%n",
                          calls, statusKb("VmHWM") / 1024, Math.max(maxCommitted, rt.totalMemory()) >> 20,
                          rt.maxMemory() >> 20,
                          ManagementFactory.getGarbageCollectorMXBeans().stream()
                              .mapToLong(b -> b.getCollectionCount()).sum(),
                          ManagementFactory.getRuntimeMXBean().getInputArguments());
    }
}
