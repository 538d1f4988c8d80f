// The attributes of the object a Java PyObject stands for, as the entries
// of a Java map. Keys are only ever attribute names: a dict's items are not
// among them.
#include "pyobject/objects.h"

using namespace pelsor;

namespace {

// getattr that takes a missing attribute (AttributeError, subclasses too)
// as an ordinary outcome: 1 found, 0 missing with nothing set, -1 error.
int lookup(PyObject* obj, PyObject* name, PyRef* value) {
  *value = get_attribute(obj, name);
  // The caller's PyRef now owns the attribute, so it stays alive whatever later happens to the
  // object. On the other two outcomes it is null.
  if (*value) return 1;
  // The exception is left set here, so a caller that gets -1 has only to return Failed. A property
  // that raises ValueError ends this way, not as a missing attribute.
  if (!PyErr_ExceptionMatches(state().AttributeError)) return -1;
  // Callers treat 0 as success and go on to make Python calls or return a value, which must not
  // happen with an exception still pending.
  PyErr_Clear();
  return 0;
}

// The first step of every method keyed by a name: the object that `self`
// stands for and the name as Python sees it. False with an error set.
bool object_and_name(JNIEnv* env, jobject self, jstring name, PyRef* obj, PyRef* attr_name) {
  *obj = this_object(env, self);
  if (!*obj) return false;
  *attr_name = j2p_string(env, name);
  // Only failure is tested here, not that the result is a str; containsKeyNative makes that check
  // itself.
  return static_cast<bool>(*attr_name);
}

}  // namespace

// Does not go through lookup(), which would pass on errors other than AttributeError. For a
// property that raises ValueError, this answers false while getNative fails.
extern "C" JNIEXPORT jboolean JNICALL Java_com_kavreen_python_PyObject_containsKeyNative(JNIEnv* env, jobject self,
                                                                                         jstring name) {
  return native_frame<jboolean>(env, receiver(env, self),
                                "pelsor_java.Java_com_kavreen_python_PyObject_containsKeyNative", JNI_FALSE,
                                [&]() -> Outcome<jboolean> {
                                  PyRef obj, attr_name;
                                  if (!object_and_name(env, self, name, &obj, &attr_name)) return Failed{};
                                  // Must come before the attribute is read: a TypeError raised by
                                  // the read itself would be cleared below and come out as false.
                                  if (!PyUnicode_Check(attr_name.get())) {
                                    PyErr_SetString(state().TypeError, "hasattr(): attribute name must be string");
                                    return Failed{};
                                  }
                                  // As hasattr() did before Python 3: any error means "no".
                                  PyRef value = PyRef::steal(PyObject_GetAttr(obj.get(), attr_name.get()));
                                  if (value) return static_cast<jboolean>(JNI_TRUE);
                                  PyErr_Clear();
                                  return static_cast<jboolean>(JNI_FALSE);
                                });
}

// Reads the attribute through lookup() and returns a handle to it. A missing attribute gives 0 as
// a normal result, with no Python error set.
extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_getNative(JNIEnv* env, jobject self, jstring name) {
  return native_frame<jlong>(env, receiver(env, self), "pelsor_java.Java_com_kavreen_python_PyObject_getNative", 0,
                             [&]() -> Outcome<jlong> {
                               PyRef obj, attr_name;
                               if (!object_and_name(env, self, name, &obj, &attr_name)) return Failed{};
                               PyRef value;
                               int found = lookup(obj.get(), attr_name.get(), &value);
                               if (found < 0) return Failed{};
                               if (found == 0) return jlong{0};
                               return handle_of(env, value.get());
                             });
}

extern "C" JNIEXPORT jobject JNICALL Java_com_kavreen_python_PyObject_getAsNative(JNIEnv* env, jobject self,
                                                                                  jstring name, jclass cls) {
  // Named once because both the frame and the conversion at the end take it.
  static constexpr const char* kWhere = "pelsor_java.Java_com_kavreen_python_PyObject_getAsNative";
  return native_frame<jobject>(env, receiver(env, self), kWhere, nullptr, [&]() -> Outcome<jobject> {
    PyRef obj, attr_name;
    if (!object_and_name(env, self, name, &obj, &attr_name)) return Failed{};
    PyRef value;
    int found = lookup(obj.get(), attr_name.get(), &value);
    if (found < 0) return Failed{};
    if (found == 0) return static_cast<jobject>(nullptr);
    // Returned as it comes, because a conversion can end in a value, in Failed or in a Rethrow
    // that carries its own record.
    return java_value(env, value.get(), cls, kWhere);
  });
}

// No primitive value stands for a missing attribute, so its AttributeError
// is not caught here.
extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_getAsPrimitiveNative(JNIEnv* env, jobject self,
                                                                                         jstring name, jint kind) {
  static constexpr const char* kWhere = "pelsor_java.Java_com_kavreen_python_PyObject_getAsPrimitiveNative";
  return native_frame<jlong>(env, receiver(env, self), kWhere, 0, [&]() -> Outcome<jlong> {
    PyRef obj, attr_name;
    if (!object_and_name(env, self, name, &obj, &attr_name)) return Failed{};
    PyRef value = get_attribute(obj.get(), attr_name.get());
    if (!value) return Failed{};
    // The result is the value's 64 bits, so 0 is an ordinary answer, for instance for an int
    // attribute that is 0. It cannot also mean "missing" as it does in getNative.
    return primitive_bits(env, value.get(), kind, kWhere);
  });
}

// Assigns the attribute and returns a handle to its former value, as Map.put does: with x at 1,
// putting 2 returns the handle of 1.
extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_putNative(JNIEnv* env, jobject self, jstring name,
                                                                              jobject value) {
  return native_frame<jlong>(env, receiver(env, self), "pelsor_java.Java_com_kavreen_python_PyObject_putNative", 0,
                             [&]() -> Outcome<jlong> {
                               PyRef obj, attr_name;
                               if (!object_and_name(env, self, name, &obj, &attr_name)) return Failed{};
                               PyRef old;
                               // Read before the assignment, which replaces the value. The read
                               // can run a property's getter, and if that raises anything but
                               // AttributeError, nothing is assigned.
                               int found = lookup(obj.get(), attr_name.get(), &old);
                               if (found < 0) return Failed{};
                               // A new attribute yields a handle to None, unlike getNative and
                               // removeNative, which return 0 for a missing one.
                               if (found == 0) old = PyRef::borrow(Py_None);
                               // Converted before the object is touched, so a value that cannot be
                               // converted leaves the old attribute in place.
                               PyRef converted = j2p(env, value);
                               if (!converted) return Failed{};
                               if (PyObject_SetAttr(obj.get(), attr_name.get(), converted.get()) < 0) {
                                 return Failed{};
                               }
                               // The assignment has already taken effect here, and nothing below
                               // undoes it.
                               return handle_of(env, old.get());
                             });
}

extern "C" JNIEXPORT jlong JNICALL Java_com_kavreen_python_PyObject_removeNative(JNIEnv* env, jobject self,
                                                                                 jstring name) {
  return native_frame<jlong>(env, receiver(env, self), "pelsor_java.Java_com_kavreen_python_PyObject_removeNative", 0,
                             [&]() -> Outcome<jlong> {
                               PyRef obj, attr_name;
                               if (!object_and_name(env, self, name, &obj, &attr_name)) return Failed{};
                               PyRef old;
                               // `old` keeps its own reference, so the value outlives the deletion
                               // and can still be returned.
                               int found = lookup(obj.get(), attr_name.get(), &old);
                               if (found < 0) return Failed{};
                               // Removing a name that is not there is no error: nothing is deleted
                               // and 0 is returned.
                               if (found == 0) return jlong{0};
                               // Lookup also finds attributes inherited from the class, which an
                               // ordinary object cannot delete. If the class defines x and the
                               // instance does not, x is found, the deletion raises AttributeError
                               // and the call fails instead of returning 0.
                               if (PyObject_DelAttr(obj.get(), attr_name.get()) < 0) return Failed{};
                               return handle_of(env, old.get());
                             });
}

// Builds the Java list by way of Python: the jclass function of the java module gives the list
// class, calling that gives an empty list, and each name goes in through its add method. A failure
// at any step returns no list, not a partial one.
extern "C" JNIEXPORT jobject JNICALL Java_com_kavreen_python_PyObject_dir(JNIEnv* env, jobject self) {
  return native_frame<jobject>(
      env, receiver(env, self), "pelsor_java.Java_com_kavreen_python_PyObject_dir", nullptr, [&]() -> Outcome<jobject> {
        PyRef java = module_global(state().s.java);
        if (!java) return Failed{};
        PyRef jclass_function = PyRef::steal(PyObject_GetAttr(java.get(), state().s.jclass));
        if (!jclass_function) return Failed{};
        PyRef array_list =
            PyRef::steal(PyObject_CallFunctionObjArgs(jclass_function.get(), state().s.cls_ArrayList, nullptr));
        if (!array_list) return Failed{};
        PyRef list = PyRef::steal(PyObject_CallFunctionObjArgs(array_list.get(), nullptr));
        if (!list) return Failed{};
        PyRef obj = this_object(env, self);
        // This check matters for more than the error: given NULL, PyObject_Dir would list the
        // names in the current Python frame instead.
        if (!obj) return Failed{};
        PyRef names = PyRef::steal(PyObject_Dir(obj.get()));
        if (!names) return Failed{};
        // PyObject_Dir returns a real list, already sorted, so the unchecked list macros may be
        // used and the Java list gets the same order.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
          PyRef add = PyRef::steal(PyObject_GetAttr(list.get(), state().s.add));
          if (!add) return Failed{};
          // The item is a borrowed reference, kept alive by `names` during the call. The result of
          // add is held only to detect failure and to be released.
          PyRef added = PyRef::steal(PyObject_CallFunctionObjArgs(add.get(), PyList_GET_ITEM(names.get(), i), nullptr));
          if (!added) return Failed{};
        }
        // `list` is the Python object for the Java list; the reference that Java needs is taken
        // from this attribute of it.
        PyRef this_ref = PyRef::steal(PyObject_GetAttr(list.get(), state().s._pelsor_this));
        if (!this_ref) return Failed{};
        jobject result = nullptr;
        if (!result_ref_of(env, this_ref.get(), &result)) return Failed{};
        return result;
      });
}
