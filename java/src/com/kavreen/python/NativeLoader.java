package com.kavreen.python;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.stream.Stream;

/**
 * Finds and loads the native library for the Python to be started, and the
 * libpython it needs. See {@link Python} for the settings.
 */
final class NativeLoader {
    static final String PYTHON_PROPERTY = "pelsor.python";
    static final String PYTHON_ENV = "PELSOR_PYTHON";
    static final String LIBRARY_PROPERTY = "pelsor.library";
    static final String CACHE_PROPERTY = "pelsor.cache";
    static final String CACHE_ENV = "PELSOR_CACHE";

    private static final String EXECUTABLE_PREFIX = "python";
    private static final String LIBRARY_PREFIX = "libpelsor_java-";
    private static final String LIBRARY_SUFFIX = ".so";
    private static final String SETTING = PYTHON_PROPERTY + " (or " + PYTHON_ENV + ")";
    private static final String CACHE_SETTING = CACHE_PROPERTY + " (or " + CACHE_ENV + ")";

    // An instance is one Python: the one asked for while the library is
    // chosen, and the one loaded in the end. One class serves both, as each
    // class more costs a process's start-up its loading and verification.

    /** The Python version, such as "3.11". */
    final String version;
    /** The python executable asked for, or null to let the library find it. */
    final String executable;
    /** Where the choice came from, for messages; null once loaded. */
    private final String source;
    /** The directory that holds the {@code java} package, or null. */
    final String pythonDir;

    private static final String DEFAULT_SOURCE = "the default";

    private NativeLoader(String version, String executable, String source, String pythonDir) {
        this.version = version;
        this.executable = executable;
        this.source = source;
        this.pythonDir = pythonDir;
    }

    static NativeLoader load() {
        // A process that Python started has its interpreter and libpython
        // already: only the library it names is loaded.
        String explicit = System.getProperty(LIBRARY_PROPERTY);
        if (explicit != null && !explicit.isEmpty() && System.getenv("PELSOR_PROCESS_TYPE") != null) {
            System.load(explicit);
            return new NativeLoader(versionOfLibrary(new File(explicit)), null, null, null);
        }
        NativeLoader choice = read();
        File library;
        String pythonDir = null;
        if (explicit != null && !explicit.isEmpty()) {
            library = new File(explicit).getAbsoluteFile();
            pythonDir = packageBeside(library.getParentFile());
            String v = versionOfLibrary(library);
            if (v == null && choice.version == null) {
                throw new PyException(LIBRARY_PROPERTY + " names " + explicit
                        + ", whose name does not tell its Python version: set " + SETTING + " to that version");
            } else if (choice.version == null) {
                // Without a choice, the library named says which Python.
                choice = new NativeLoader(v, null, LIBRARY_PROPERTY + "=" + explicit, null);
            } else if (v != null && !v.equals(choice.version)) {
                throw new PyException(LIBRARY_PROPERTY + " names " + explicit + ", a library for Python " + v
                        + ", but Python " + choice.version + " was asked for (" + choice.source + ")");
            }
        } else {
            Bundle bundle = null;
            if (choice.version == null) {
                Set<String> built = librariesOnPath();
                boolean inJar = built.isEmpty() && (bundle = Bundle.open()) != null;
                if (inJar) {
                    built = bundle.versions();
                }
                if (built.isEmpty()) {
                    throw notBuilt(choice, built, false);
                }
                choice = byDefault(built, inJar);
            }
            library = onLibraryPath(choice.version);
            if (library != null) {
                pythonDir = packageBeside(library.getParentFile());
            } else {
                if (bundle == null) {
                    bundle = Bundle.open();
                }
                if (bundle == null) {
                    throw notBuilt(choice, librariesOnPath(), false);
                }
                if (!bundle.versions().contains(choice.version)) {
                    throw notBuilt(choice, bundle.versions(), true);
                }
                Path dir = bundle.extract(choice.version);
                library = dir.resolve("lib").resolve(libraryName(choice.version)).toFile();
                pythonDir = dir.resolve("python").toString();
            }
        }
        loadLibpython(choice);
        loadWithLibpython(library, choice);
        return new NativeLoader(choice.version, choice.executable, null, pythonDir);
    }

    static String libraryName(String version) {
        return "libpelsor_java-" + version + ".so";
    }

    private static String libpythonName(String version) {
        return "libpython" + version + ".so.1.0";
    }

    /**
     * The Python asked for: a version, or an executable and its version; a
     * null version when nothing is set.
     */
    private static NativeLoader read() {
        String value = System.getProperty(PYTHON_PROPERTY);
        String source = PYTHON_PROPERTY + "=" + value;
        if (value == null || value.isEmpty()) {
            value = System.getenv(PYTHON_ENV);
            source = PYTHON_ENV + "=" + value;
        }
        if (value == null || value.isEmpty()) {
            return new NativeLoader(null, null, DEFAULT_SOURCE, null);
        }
        if (isVersion(value)) {
            return new NativeLoader(value, null, source, null);
        }
        // A bare name, as a shell takes it: looked up on PATH.
        File exe = value.indexOf(File.separatorChar) < 0 ? onPath(value) : new File(value);
        if (exe == null || !exe.isFile()) {
            String where = exe == null ? "names no executable on PATH" : "names no file";
            throw new PyException(source + " " + where + ": set " + SETTING
                    + " to a Python version such as 3.11, or to a python3.X executable on PATH or its path");
        }
        String version = executableVersion(exe);
        if (version == null) {
            throw new PyException(source + " is not a python3.X executable, so its version is unknown: set "
                    + SETTING + " to a Python version such as 3.11, or to a python3.X executable on PATH or its path");
        }
        return new NativeLoader(version, exe.getAbsolutePath(), source, null);
    }

    /** The version in the name of a python3.X executable, or of the file a link names; else null. */
    private static String executableVersion(File exe) {
        String name;
        try {
            name = exe.getCanonicalFile().getName();
        } catch (IOException e) {
            name = exe.getName();
        }
        String version = versionBetween(name, EXECUTABLE_PREFIX, "");
        return version != null ? version : versionBetween(exe.getName(), EXECUTABLE_PREFIX, "");
    }

    private static File onPath(String name) {
        String path = System.getenv("PATH");
        if (path == null) {
            return null;
        }
        for (String d : path.split(File.pathSeparator)) {
            File f = new File(d.isEmpty() ? "." : d, name);
            if (f.isFile() && f.canExecute()) {
                return f;
            }
        }
        return null;
    }

    /**
     * The Python to start when nothing is set, among the versions built:
     * the one {@code python3} on PATH is, where its libpython is found, so
     * that Java starts the Python a shell would; else the newest whose
     * libpython the dynamic linker or pyenv has.
     */
    private static NativeLoader byDefault(Set<String> built, boolean inJar) {
        String linkerCache = readLinkerCache();
        File python3 = onPath("python3");
        String version = python3 != null ? executableVersion(python3) : null;
        if (version != null && built.contains(version)
                && (libpythonOf(python3, version) != null || linkerHas(version, linkerCache))) {
            return new NativeLoader(version, python3.getAbsolutePath(), DEFAULT_SOURCE + ", python3 on PATH", null);
        }
        List<String> newestFirst = new ArrayList<>(built);
        java.util.Collections.reverse(newestFirst);
        for (String v : newestFirst) {
            if (linkerHas(v, linkerCache) || pyenvLibpython(v) != null) {
                return new NativeLoader(v, null, DEFAULT_SOURCE + ", the newest Python found", null);
            }
        }
        String where = inJar ? "the jar carries" : "java.library.path holds";
        throw new PyException("no libpython of the Pythons that pelsor was built for (" + where + " libraries for "
                + String.join(", ", built) + ") is found by the dynamic linker or in pyenv: set " + SETTING
                + " to the python3.X executable of a CPython built with --enable-shared");
    }

    /** The dynamic linker's cache, whose text holds the name of every library it knows. */
    private static String readLinkerCache() {
        try {
            return new String(Files.readAllBytes(Paths.get("/etc/ld.so.cache")), StandardCharsets.ISO_8859_1);
        } catch (IOException | RuntimeException e) {
            return "";
        }
    }

    /** Whether the dynamic linker finds libpython3.X: through LD_LIBRARY_PATH, its cache or its own directories. */
    private static boolean linkerHas(String version, String linkerCache) {
        String name = libpythonName(version);
        if (linkerCache.contains(name + "\0")) {
            return true;
        }
        List<String> dirs = new ArrayList<>();
        String ld = System.getenv("LD_LIBRARY_PATH");
        if (ld != null) {
            dirs.addAll(java.util.Arrays.asList(ld.split(File.pathSeparator)));
        }
        String multiarch = multiarch();
        for (String d : new String[] {"/lib/" + multiarch, "/usr/lib/" + multiarch, "/lib64", "/usr/lib64", "/lib",
                     "/usr/lib"}) {
            dirs.add(d);
        }
        for (String d : dirs) {
            if (!d.isEmpty() && new File(d, name).isFile()) {
                return true;
            }
        }
        return false;
    }

    private static String multiarch() {
        String arch = System.getProperty("os.arch", "");
        return ("amd64".equals(arch) ? "x86_64" : arch) + "-linux-gnu";
    }

    private static String versionOfLibrary(File library) {
        return versionOfLibrary(library.getName());
    }

    private static String versionOfLibrary(String name) {
        return versionBetween(name, LIBRARY_PREFIX, LIBRARY_SUFFIX);
    }

    // Names are matched by hand rather than by regular expressions, whose
    // classes (and the lambda bootstrap that java.util.regex runs) cost a
    // process's start-up milliseconds.

    /** Whether {@code s} is "3." and one or more ASCII digits. */
    private static boolean isVersion(String s) {
        return s.startsWith("3.") && isDigits(s, 2);
    }

    /** Whether {@code s} from {@code start} on is one or more ASCII digits. */
    private static boolean isDigits(String s, int start) {
        if (start >= s.length()) {
            return false;
        }
        for (int i = start; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c < '0' || c > '9') {
                return false;
            }
        }
        return true;
    }

    /** The version between {@code prefix} and {@code suffix} that make up all of {@code name}, or null. */
    private static String versionBetween(String name, String prefix, String suffix) {
        if (name.length() < prefix.length() + suffix.length() || !name.startsWith(prefix) || !name.endsWith(suffix)) {
            return null;
        }
        String version = name.substring(prefix.length(), name.length() - suffix.length());
        return isVersion(version) ? version : null;
    }

    private static List<File> libraryPath() {
        List<File> dirs = new ArrayList<>();
        String path = System.getProperty("java.library.path", "");
        for (String d : path.split(File.pathSeparator)) {
            if (!d.isEmpty()) {
                dirs.add(new File(d));
            }
        }
        return dirs;
    }

    private static File onLibraryPath(String version) {
        for (File dir : libraryPath()) {
            File f = new File(dir, libraryName(version));
            if (f.isFile()) {
                return f;
            }
        }
        return null;
    }

    private static Set<String> librariesOnPath() {
        Set<String> versions = new TreeSet<>(NativeLoader::compareVersions);
        for (File dir : libraryPath()) {
            String[] names = dir.list();
            if (names == null) {
                continue;
            }
            for (String n : names) {
                String v = versionOfLibrary(n);
                if (v != null) {
                    versions.add(v);
                }
            }
        }
        return versions;
    }

    static int compareVersions(String a, String b) {
        int c = Integer.compare(a.length(), b.length());
        return c != 0 ? c : a.compareTo(b);
    }

    /**
     * The java package of an install tree, beside the library. A build
     * tree's is left to the Python path the caller gives, as the tests of
     * a missing package need.
     */
    private static String packageBeside(File libDir) {
        File dir = new File(libDir, "pelsor/python");
        return new File(dir, "java/__init__.py").isFile() ? dir.getAbsolutePath() : null;
    }

    private static PyException notBuilt(NativeLoader choice, Set<String> built, boolean inJar) {
        String where = inJar ? "the jar carries" : "java.library.path holds";
        if (built.isEmpty()) {
            String library = choice.version != null ? libraryName(choice.version) + " not found (Python "
                    + choice.version + ", " + choice.source + ")" : "pelsor's native library not found";
            return new PyException(library + ": " + jarAdvice() + ", or set java.library.path to the directory of "
                    + "the library, or " + LIBRARY_PROPERTY + " to its file");
        }
        return new PyException("Python " + choice.version + " was asked for (" + choice.source
                + "), but pelsor was not built for it: " + where + " libraries for " + String.join(", ", built)
                + "; set " + SETTING + " to one of these, or build pelsor with PELSOR_PYTHONS naming a python"
                + choice.version + " executable");
    }

    /**
     * What to put on the class path. The build makes two jars: the classes
     * alone (pelsor.jar, for a build tree's java.library.path) and the
     * single jar that carries the native parts (dist/pelsor-<version>.jar);
     * a user who holds the first is told of the second.
     */
    private static String jarAdvice() {
        String single = "pelsor-" + Version.VERSION + ".jar";
        String here = null;
        try {
            java.security.CodeSource code = NativeLoader.class.getProtectionDomain().getCodeSource();
            here = code != null && code.getLocation() != null ? new File(code.getLocation().toURI()).getPath() : null;
        } catch (java.net.URISyntaxException | SecurityException | IllegalArgumentException e) {
            // Unknown: the advice is general.
        }
        if (here == null) {
            return "put " + single + ", the jar that carries the native libraries, on the class path";
        }
        File jar = new File(here);
        File built = new File(new File(jar.getParentFile(), "dist"), single);
        return "the class path holds " + here + ", pelsor's classes without the native libraries; put " + single
                + (built.isFile() ? " (" + built + ")" : "") + ", which carries them, there in its place";
    }

    /**
     * Loads the libpython of the installation of the executable asked for,
     * so that the library's own dependency on it resolves to that one;
     * without an executable, the dynamic linker finds it.
     */
    private static void loadLibpython(NativeLoader choice) {
        if (choice.executable == null) {
            return;
        }
        File found = libpythonOf(new File(choice.executable), choice.version);
        if (found != null) {
            System.load(found.getAbsolutePath());
        }
    }

    private static File libpythonOf(File executable, String version) {
        File real;
        try {
            real = executable.getCanonicalFile();
        } catch (IOException e) {
            real = executable.getAbsoluteFile();
        }
        File bin = real.getParentFile();
        File prefix = bin != null ? bin.getParentFile() : null;
        if (prefix == null) {
            return null;
        }
        String name = libpythonName(version);
        for (String sub : new String[] {"lib", "lib/" + multiarch(), "lib64"}) {
            File f = new File(new File(prefix, sub), name);
            if (f.isFile()) {
                return f;
            }
        }
        return null;
    }

    private static void loadWithLibpython(File library, NativeLoader choice) {
        try {
            System.load(library.getAbsolutePath());
            return;
        } catch (UnsatisfiedLinkError e) {
            String name = libpythonName(choice.version);
            String message = String.valueOf(e.getMessage());
            if (!message.contains(name)) {
                throw e;
            }
            // Without an executable named, a Python that the dynamic linker
            // does not know is still found where pyenv keeps them.
            File fallback = choice.executable == null ? pyenvLibpython(choice.version) : null;
            if (fallback == null) {
                throw libpythonMissing(choice, e);
            }
            System.load(fallback.getAbsolutePath());
        }
        System.load(library.getAbsolutePath());
    }

    private static File pyenvLibpython(String version) {
        String root = System.getenv("PYENV_ROOT");
        File versions = new File(root != null && !root.isEmpty() ? root : home() + "/.pyenv",
                "versions");
        String[] names = versions.list();
        if (names == null) {
            return null;
        }
        File best = null;
        int bestMicro = -1;
        String prefix = version + ".";
        for (String n : names) {
            boolean matches = n.startsWith(prefix) && isDigits(n, prefix.length());
            File lib = new File(new File(versions, n), "lib/" + libpythonName(version));
            if (matches && lib.isFile() && Integer.parseInt(n.substring(prefix.length())) > bestMicro) {
                bestMicro = Integer.parseInt(n.substring(prefix.length()));
                best = lib;
            }
        }
        return best;
    }

    /**
     * The user's home as other tools take it: {@code $HOME}, which Java's
     * user.home (from the password database) ignores.
     */
    private static String home() {
        String home = System.getenv("HOME");
        return home != null && !home.isEmpty() ? home : System.getProperty("user.home");
    }

    private static PyException libpythonMissing(NativeLoader choice, UnsatisfiedLinkError cause) {
        String name = libpythonName(choice.version);
        String where = choice.executable != null ? "beside " + choice.executable + " nor by the dynamic linker"
                                                 : "by the dynamic linker";
        PyException e = new PyException(name + " not found " + where + " (" + choice.source + "): set " + SETTING
                + " to the python" + choice.version + " executable of a CPython built with --enable-shared, or add "
                + "the directory of " + name + " to LD_LIBRARY_PATH");
        e.initCause(cause);
        return e;
    }

    /**
     * The native libraries and the {@code java} package that the jar carries,
     * listed in its index: one line per file, its SHA-256 and its path. The
     * cache's code is here too, so that a start that finds the library on
     * the path neither loads nor verifies it (nor the exception classes of
     * its handlers).
     */
    private static final class Bundle {
        private static final String ROOT = "/com/kavreen/python/native/";
        private final String base;
        private final byte[] index;
        private final List<String[]> entries = new ArrayList<>();

        private Bundle(String base, byte[] index) throws IOException {
            this.base = base;
            this.index = index;
            BufferedReader r = new BufferedReader(
                    new InputStreamReader(new java.io.ByteArrayInputStream(index), StandardCharsets.UTF_8));
            String line;
            while ((line = r.readLine()) != null) {
                int space = line.indexOf(' ');
                if (space > 0) {
                    entries.add(new String[] {line.substring(0, space), line.substring(space + 1)});
                }
            }
        }

        static Bundle open() {
            String arch = System.getProperty("os.arch", "");
            String platform = System.getProperty("os.name", "").toLowerCase(java.util.Locale.ROOT) + "-"
                    + ("amd64".equals(arch) ? "x86_64" : arch);
            String base = ROOT + platform + "/";
            try (InputStream in = NativeLoader.class.getResourceAsStream(base + "index")) {
                return in == null ? null : new Bundle(base, readAll(in));
            } catch (IOException e) {
                throw new PyException("cannot read the native libraries' index in pelsor's jar: " + e);
            }
        }

        Set<String> versions() {
            Set<String> versions = new TreeSet<>(NativeLoader::compareVersions);
            for (String[] e : entries) {
                String v = versionOfLibrary(new File(e[1]).getName());
                if (v != null) {
                    versions.add(v);
                }
            }
            return versions;
        }

        private boolean wanted(String path, String version) {
            if (path.startsWith("lib/")) {
                return path.equals("lib/" + libraryName(version));
            }
            String name = new File(path).getName();
            if (name.startsWith("pelsor.cpython-")) {
                return name.startsWith("pelsor.cpython-" + version.replace(".", "") + "-");
            }
            return path.startsWith("python/");
        }

        /**
         * The directory of this jar's files for one Python version, made
         * once: files are written into a private temporary directory that is
         * then renamed into place, so that a JVM sees either nothing or the
         * whole directory, whichever JVM made it. Everything is reached by
         * the real path of the cache root, resolved once, so that a link on
         * the way that another user may replace later cannot hand this JVM
         * other code (the java package's modules are imported lazily).
         */
        Path extract(String version) {
            Path where = cacheRoot();
            Path tmp = null;
            try {
                Path root = privateRoot(where);
                String name = Version.VERSION + "-" + digest(index);
                where = root.resolve(name);
                use(where);
                Path dir = where.resolve(version);
                if (Files.isDirectory(dir, NOFOLLOW_LINKS)) {
                    verify(dir, version);
                    return dir;
                }
                tmp = Files.createTempDirectory(where, ".extract-" + version + "-");
                for (String[] e : entries) {
                    if (wanted(e[1], version)) {
                        write(tmp, e);
                    }
                }
                try {
                    Files.move(tmp, dir, StandardCopyOption.ATOMIC_MOVE);
                    tmp = null;
                } catch (IOException e) {
                    // rename(2) onto a directory that another JVM has made
                    // meanwhile fails ("Directory not empty"): use that one.
                    if (!Files.isDirectory(dir, NOFOLLOW_LINKS)) {
                        throw e;
                    }
                    verify(dir, version);
                }
                // A new build's first start: the caches of other builds
                // that no JVM uses go.
                removeUnused(root, name);
                return dir;
            } catch (AccessDeniedException e) {
                throw notWritable(e.getFile() != null ? e.getFile() : where.toString(), e);
            } catch (FileSystemException e) {
                throw notWritable(e.getFile() != null ? e.getFile() : where.toString(), e);
            } catch (IOException e) {
                throw notWritable(where.toString(), e);
            } finally {
                if (tmp != null) {
                    deleteTree(tmp);
                }
            }
        }

        /**
         * Writes one file of the index below {@code dir}, with the
         * directories on its way, all private. A package directory gets its
         * {@code __pycache__} made here too: Python would make it with the
         * umask's mode, which may let the group write the bytecode that
         * later starts load.
         */
        private void write(Path dir, String[] entry) throws IOException {
            Path target = dir.resolve(entry[1]);
            Path d = dir;
            for (Path part : dir.relativize(target.getParent())) {
                d = d.resolve(part);
                makePrivateDirectory(d);
            }
            if (entry[1].endsWith(".py")) {
                makePrivateDirectory(target.resolveSibling("__pycache__"));
            }
            try (InputStream in = NativeLoader.class.getResourceAsStream(base + entry[1])) {
                if (in == null) {
                    throw new PyException("pelsor's jar lists " + entry[1] + " in its index but does not carry it");
                }
                byte[] data = readAll(in);
                if (!sha256(data).equals(entry[0])) {
                    throw new PyException("pelsor's jar carries a damaged " + entry[1]);
                }
                try (java.nio.channels.SeekableByteChannel out = Files.newByteChannel(target,
                             java.util.EnumSet.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE),
                             PosixFilePermissions.asFileAttribute(PRIVATE_FILE))) {
                    java.nio.ByteBuffer buf = java.nio.ByteBuffer.wrap(data);
                    while (buf.hasRemaining()) {
                        out.write(buf);
                    }
                }
            }
        }

        /**
         * Checks a version directory before anything in it is loaded: every
         * file the index lists for the version is there, and every entry
         * below it is a plain directory or file of this user's that no one
         * else may write, so that nothing in it can change under this JVM.
         */
        private void verify(Path dir, String version) throws IOException {
            checkTree(dir);
            for (String[] e : entries) {
                if (wanted(e[1], version) && !Files.isRegularFile(dir.resolve(e[1]), NOFOLLOW_LINKS)) {
                    throw new PyException("pelsor's cache directory " + dir + " lacks " + e[1]
                            + ": delete that directory, and the next start extracts it again");
                }
            }
        }

        private static void checkTree(Path dir) throws IOException {
            checkPrivate(dir);
            try (DirectoryStream<Path> children = Files.newDirectoryStream(dir)) {
                for (Path child : children) {
                    if (Files.isDirectory(child, NOFOLLOW_LINKS)) {
                        checkTree(child);
                    } else {
                        checkPrivate(child);
                    }
                }
            }
        }

        private static PyException notWritable(String where, IOException cause) {
            PyException e = new PyException("cannot extract pelsor's native libraries: " + where
                    + " is not writable (" + cause.getClass().getSimpleName() + "); set " + CACHE_SETTING
                    + " to a private directory of this user");
            e.initCause(cause);
            return e;
        }

        /** The cache root as configured, which may pass through links. */
        private static Path cacheRoot() {
            String dir = System.getProperty(CACHE_PROPERTY);
            if (dir == null || dir.isEmpty()) {
                dir = System.getenv(CACHE_ENV);
            }
            if (dir == null || dir.isEmpty()) {
                String xdg = System.getenv("XDG_CACHE_HOME");
                dir = (xdg != null && !xdg.isEmpty() ? xdg : home() + "/.cache") + "/pelsor";
            }
            return Paths.get(dir).toAbsolutePath();
        }

        private static final Set<PosixFilePermission> PRIVATE = PosixFilePermissions.fromString("rwx------");
        private static final Set<PosixFilePermission> PRIVATE_FILE = PosixFilePermissions.fromString("rw-------");

        /**
         * The real path of the cache root, made where missing (with private
         * directories on the way). The root must be this user's alone, and
         * no one else may rename it away or swap a directory above it: each
         * one above belongs to this user or to root, and one that others
         * may write has the sticky bit, as /tmp has.
         */
        private static Path privateRoot(Path root) throws IOException {
            if (!Files.isDirectory(root)) {
                Path d = root.getRoot();
                for (Path part : root) {
                    d = d.resolve(part);
                    if (!Files.isDirectory(d)) {
                        makePrivateDirectory(d);
                    }
                }
            }
            Path real = root.toRealPath();
            checkPrivate(real);
            for (Path above = real.getParent(); above != null; above = above.getParent()) {
                checkAbove(real, above);
            }
            return real;
        }

        private static void makePrivateDirectory(Path dir) throws IOException {
            try {
                Files.createDirectory(dir, PosixFilePermissions.asFileAttribute(PRIVATE));
            } catch (FileAlreadyExistsException exists) {
                // Made by an earlier run or another JVM meanwhile: it must
                // be as private as one made here.
                checkPrivate(dir);
            }
        }

        private static PosixFileAttributes attributes(Path p) {
            PosixFileAttributeView view = Files.getFileAttributeView(p, PosixFileAttributeView.class, NOFOLLOW_LINKS);
            if (view == null) {
                return null;
            }
            try {
                return view.readAttributes();
            } catch (IOException e) {
                throw new PyException("cannot read the owner of " + p + " in pelsor's cache: " + e + "; set "
                        + CACHE_SETTING + " to a private directory of this user");
            }
        }

        /** Another user who owns or may write an entry of the cache could hand this JVM its code. */
        private static void checkPrivate(Path p) {
            PosixFileAttributes attrs = attributes(p);
            if (attrs == null) {
                return;
            }
            if (attrs.isSymbolicLink()) {
                throw new PyException("pelsor's cache entry " + p + " is a symbolic link; set " + CACHE_SETTING
                        + " to a private directory of this user");
            }
            String user = System.getProperty("user.name");
            String owner = attrs.owner().getName();
            if (!owner.equals(user)) {
                throw new PyException("pelsor's cache entry " + p + " is owned by " + owner + ", not by " + user
                        + "; set " + CACHE_SETTING + " to a private directory of this user");
            }
            Set<PosixFilePermission> perms = attrs.permissions();
            if (perms.contains(PosixFilePermission.GROUP_WRITE) || perms.contains(PosixFilePermission.OTHERS_WRITE)) {
                throw new PyException("pelsor's cache entry " + p + " may be written by other users ("
                        + PosixFilePermissions.toString(perms) + "); set " + CACHE_SETTING
                        + " to a private directory of this user, or chmod go-w it");
            }
        }

        private static void checkAbove(Path root, Path above) {
            PosixFileAttributes attrs = attributes(above);
            if (attrs == null) {
                return;
            }
            String user = System.getProperty("user.name");
            String owner = attrs.owner().getName();
            if (!owner.equals(user) && !owner.equals("root")) {
                throw new PyException("pelsor's cache directory " + root + " lies in " + above + ", owned by " + owner
                        + ", who may replace it; set " + CACHE_SETTING + " to a private directory of this user");
            }
            Set<PosixFilePermission> perms = attrs.permissions();
            boolean shared = perms.contains(PosixFilePermission.GROUP_WRITE)
                    || perms.contains(PosixFilePermission.OTHERS_WRITE);
            if (shared && !sticky(above)) {
                throw new PyException("pelsor's cache directory " + root + " lies in " + above
                        + ", which may be written by other users (" + PosixFilePermissions.toString(perms)
                        + ") and lacks the sticky bit, so they may replace it; set " + CACHE_SETTING
                        + " to a private directory of this user");
            }
        }

        /** Whether others' entries in {@code dir} are safe from a user who may write it, as in /tmp. */
        private static boolean sticky(Path dir) {
            try {
                Object mode = Files.getAttribute(dir, "unix:mode", NOFOLLOW_LINKS);
                return mode instanceof Integer && ((Integer) mode & 01000) != 0;
            } catch (IOException | UnsupportedOperationException | IllegalArgumentException e) {
                return false;
            }
        }

        /**
         * A shared lock on the cache of this jar's content, held while the
         * JVM lives, so that another JVM does not remove what it loads. The
         * reference keeps it: a channel that is collected closes its file,
         * which gives the lock back.
         */
        private static FileChannel inUse;

        private static final Set<java.nio.file.OpenOption> LOCK_OPTIONS = new java.util.HashSet<>(
                java.util.Arrays.asList(StandardOpenOption.CREATE, StandardOpenOption.READ, StandardOpenOption.WRITE,
                        NOFOLLOW_LINKS));

        private static final String LOCK = ".lock";

        /** Makes {@code dir} (where missing) and locks it as in use, whichever JVM made it. */
        private static void use(Path dir) throws IOException {
            for (;;) {
                makePrivateDirectory(dir);
                try {
                    Object key = fileKey(dir);
                    FileChannel lock = FileChannel.open(dir.resolve(LOCK), LOCK_OPTIONS,
                            PosixFilePermissions.asFileAttribute(PRIVATE_FILE));
                    try {
                        lock.lock(0, Long.MAX_VALUE, true);
                    } catch (IOException unsupported) {
                        // A file system without locks: the directory is
                        // used unlocked, and no JVM removes one there.
                        lock.close();
                        return;
                    }
                    // Removed by another JVM before the lock was taken:
                    // the directory at the path is a new one, or none.
                    if (key.equals(fileKey(dir))) {
                        inUse = lock;
                        return;
                    }
                    lock.close();
                } catch (java.nio.file.NoSuchFileException removed) {
                    // Made again on the next round.
                }
            }
        }

        private static Object fileKey(Path p) throws IOException {
            return Files.readAttributes(p, java.nio.file.attribute.BasicFileAttributes.class, NOFOLLOW_LINKS)
                    .fileKey();
        }

        /**
         * Removes the caches of other jar contents in {@code root} that no
         * JVM holds locked (the caches of releases that took no lock stay),
         * and what an interrupted removal left.
         */
        private static void removeUnused(Path root, String keep) {
            try (DirectoryStream<Path> all = Files.newDirectoryStream(root)) {
                for (Path other : all) {
                    String n = other.getFileName().toString();
                    if (n.startsWith(REMOVED)) {
                        deleteTree(other);
                    } else if (!n.equals(keep) && isCacheName(n) && Files.isDirectory(other, NOFOLLOW_LINKS)
                            && Files.isRegularFile(other.resolve(LOCK), NOFOLLOW_LINKS)) {
                        removeIfUnused(root, other);
                    }
                }
            } catch (IOException | RuntimeException e) {
                // What cannot be listed now is removed by a later start.
            }
        }

        private static final String REMOVED = ".removed-";

        private static void removeIfUnused(Path root, Path dir) {
            Path removed = root.resolve(REMOVED + dir.getFileName() + "-" + System.nanoTime());
            try {
                Object key = fileKey(dir);
                try (FileChannel lock = FileChannel.open(dir.resolve(LOCK), StandardOpenOption.READ,
                             StandardOpenOption.WRITE, NOFOLLOW_LINKS)) {
                    if (lock.tryLock(0, Long.MAX_VALUE, false) == null || !key.equals(fileKey(dir))) {
                        return;
                    }
                    // Out of the way while locked, so that no JVM starts to
                    // use it; deleted once the lock is given back.
                    Files.move(dir, removed, StandardCopyOption.ATOMIC_MOVE);
                }
            } catch (IOException | RuntimeException e) {
                // In use, or removed by another JVM meanwhile.
                return;
            }
            deleteTree(removed);
        }

        /** The name of a jar content's cache: a version, "-" and 16 hexadecimal digits. */
        private static boolean isCacheName(String n) {
            int dash = n.length() - 17;
            if (dash < 1 || n.charAt(dash) != '-') {
                return false;
            }
            for (int i = dash + 1; i < n.length(); i++) {
                if (Character.digit(n.charAt(i), 16) < 0) {
                    return false;
                }
            }
            return true;
        }

        private static void deleteTree(Path dir) {
            try (Stream<Path> s = Files.walk(dir)) {
                s.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            } catch (IOException ignored) {
                // A leftover temporary directory is harmless.
            }
        }

        private static byte[] readAll(InputStream in) throws IOException {
            java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
            byte[] buf = new byte[65536];
            int n;
            while ((n = in.read(buf)) > 0) {
                out.write(buf, 0, n);
            }
            return out.toByteArray();
        }

        private static String sha256(byte[] data) {
            try {
                StringBuilder sb = new StringBuilder();
                for (byte b : MessageDigest.getInstance("SHA-256").digest(data)) {
                    sb.append(String.format("%02x", b));
                }
                return sb.toString();
            } catch (NoSuchAlgorithmException e) {
                throw new IllegalStateException(e);
            }
        }

        private static String digest(byte[] data) {
            return sha256(data).substring(0, 16);
        }
    }
}
