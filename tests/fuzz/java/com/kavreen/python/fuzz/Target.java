package com.kavreen.python.fuzz;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.Callable;
import java.util.function.Function;

/**
 * What the Python side of the fuzzer calls: fields, constructors, overloads
 * and echoes of every kind of parameter, and methods that call back.
 */
public class Target {
    public static boolean zStatic;
    public static byte bStatic;
    public static char cStatic;
    public static short sStatic;
    public static int iStatic;
    public static long jStatic;
    public static float fStatic;
    public static double dStatic;
    public static String stringStatic;
    public static Object objectStatic;
    public static int[] intsStatic;
    public static List<Object> listStatic;

    public boolean z;
    public byte b;
    public char c;
    public short s;
    public int i;
    public long j;
    public float f;
    public double d;
    public String string;
    public Object object;
    public double[] doubles;
    public Map<Object, Object> map;

    public final String made;

    public Target() {
        made = "()";
    }

    public Target(int x) {
        made = "(int)";
    }

    public Target(long x) {
        made = "(long)";
    }

    public Target(double x) {
        made = "(double)";
    }

    public Target(String x) {
        made = "(String)";
    }

    public Target(Object x) {
        made = "(Object)";
    }

    public Target(int[] x) {
        made = "(int[])";
    }

    public Target(List<?> x) {
        made = "(List)";
    }

    public Target(String x, Object... rest) {
        made = "(String, Object...)";
    }

    public static String take(boolean x) {
        return "boolean";
    }

    public static String take(char x) {
        return "char";
    }

    public static String take(byte x) {
        return "byte";
    }

    public static String take(short x) {
        return "short";
    }

    public static String take(int x) {
        return "int";
    }

    public static String take(long x) {
        return "long";
    }

    public static String take(float x) {
        return "float";
    }

    public static String take(double x) {
        return "double";
    }

    public static String take(String x) {
        return "String";
    }

    public static String take(Object x) {
        return "Object";
    }

    public static String take(byte[] x) {
        return "byte[]";
    }

    public static String take(int[] x) {
        return "int[]";
    }

    public static String take(double[] x) {
        return "double[]";
    }

    public static String take(List<?> x) {
        return "List";
    }

    public static String take(Map<?, ?> x) {
        return "Map";
    }

    public static String take(Set<?> x) {
        return "Set";
    }

    public static String take(Object a, Object... rest) {
        return "Object, Object...";
    }

    public static boolean echoBoolean(boolean x) {
        return x;
    }

    public static byte echoByte(byte x) {
        return x;
    }

    public static char echoChar(char x) {
        return x;
    }

    public static short echoShort(short x) {
        return x;
    }

    public static int echoInt(int x) {
        return x;
    }

    public static long echoLong(long x) {
        return x;
    }

    public static float echoFloat(float x) {
        return x;
    }

    public static double echoDouble(double x) {
        return x;
    }

    public static String echoString(String x) {
        return x;
    }

    public static Object echoObject(Object x) {
        return x;
    }

    public static Integer echoInteger(Integer x) {
        return x;
    }

    public static byte[] echoBytes(byte[] x) {
        return x;
    }

    public static int[] echoInts(int[] x) {
        return x;
    }

    public static long[] echoLongs(long[] x) {
        return x;
    }

    public static double[] echoDoubles(double[] x) {
        return x;
    }

    public static char[] echoChars(char[] x) {
        return x;
    }

    public static Object[] echoObjects(Object[] x) {
        return x;
    }

    public static List<Object> echoList(List<Object> x) {
        return x;
    }

    public static Map<Object, Object> echoMap(Map<Object, Object> x) {
        return x;
    }

    public static Set<Object> echoSet(Set<Object> x) {
        return x;
    }

    public static Collection<Object> echoCollection(Collection<Object> x) {
        return x;
    }

    public static String text(Object x) {
        return String.valueOf(x);
    }

    public static int hash(Object x) {
        return x == null ? 0 : x.hashCode();
    }

    public static boolean same(Object x, Object y) {
        return x == null ? y == null : x.equals(y);
    }

    public static Object apply(Function<Object, Object> f, Object x) {
        return f.apply(x);
    }

    public static Object call(Callable<Object> c) throws Exception {
        return c.call();
    }

    public static List<Object> sorted(List<Object> items, Comparator<Object> order) {
        List<Object> copy = new ArrayList<>(items);
        copy.sort(order);
        return copy;
    }

    public static String joined(Object... xs) {
        return Arrays.deepToString(xs);
    }
}
