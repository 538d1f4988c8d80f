// Calls of chosen overloads: the arguments converted, the Java call made
// with the interpreter lock released, the result converted back.
#include "invocation.h"

#include <vector>

#include "arrays.h"
#include "boxes.h"
#include "overloads.h"
#include "pelsor/primitives.h"
#include "proxies.h"
#include "values.h"

namespace pelsor::ext {

namespace {

// The Java arguments of a call of `ov`, the trailing ones in a varargs
// array when `spread`. Their references belong to the local frame of the
// entry from Python that makes the call, which ends with it: deleting each
// on its own would only cost a JNI call more.
bool convert_arguments(JNIEnv* env, const Overload* ov, bool spread, PyObject* const* args, Py_ssize_t n,
                       jvalue* vals) {
  size_t np = ov->params.size();
  size_t fixed = spread ? np - 1 : np;
  for (size_t i = 0; i < fixed; ++i) {
    if (!p2j_value(env, args[i], ov->params[i], &vals[i], nullptr)) return false;
  }
  if (!spread) return true;
  vals[np - 1].l = items_to_array(env, args + fixed, n - static_cast<Py_ssize_t>(fixed), ov->params[np - 1]);
  return vals[np - 1].l != nullptr;
}

PyObject* call_java_constructor(JNIEnv* env, const Overload* ov, const jvalue* vals, PyObject* ctor_args) {
  jni::Local<> obj;
  {
    GilRelease unlocked;
    obj = jni::Local<>::adopt(env, env->NewObjectA(ov->declaring->cls, ov->id, vals));
  }
  if (java_failed(env)) return nullptr;
  // A new String comes back as the Python value, as from methods; a new
  // box as the typed value of its class (Long(1) stays a Long).
  JavaType* t = ov->declaring;
  bool value = t->special != Special::kNone && t->special != Special::kObject;
  return value ? j2p_named(env, obj.get(), t) : new_proxy(env, t, obj.get(), ctor_args);
}

PyObject* call_java_method(JNIEnv* env, const Overload* ov, jobject self, const jvalue* vals) {
  jvalue r;
  r.j = 0;
  jmethodID id = ov->id;
  jclass cls = ov->declaring->cls;
  char prim = ov->ret->prim;
  {
    GilRelease unlocked;
    if (prim == 'V') {
      self ? env->CallVoidMethodA(self, id, vals) : env->CallStaticVoidMethodA(cls, id, vals);
    } else if (ov->ret->is_primitive()) {
      on_primitive(prim, [&](auto p) {
        using P = decltype(p);
        P::of(r) = self ? P::call(env, self, id, vals) : P::call_static(env, cls, id, vals);
      });
    } else {
      r.l = self ? env->CallObjectMethodA(self, id, vals) : env->CallStaticObjectMethodA(cls, id, vals);
    }
  }
  if (ov->ret->is_primitive()) return java_failed(env) ? nullptr : j2p_value(env, r, ov->ret);
  auto result = jni::Local<>::adopt(env, r.l);
  if (java_failed(env)) return nullptr;
  return j2p_object(env, result.get(), ov->ret);
}

}  // namespace

PyObject* invoke_overload(JNIEnv* env, const Overload* ov, bool spread, jobject self, PyObject* const* args,
                          Py_ssize_t n, PyObject* ctor_args) {
  constexpr size_t kInline = 8;
  size_t np = ov->params.size();
  jvalue inline_vals[kInline];
  std::vector<jvalue> more;
  jvalue* vals = inline_vals;
  if (np > kInline) {
    more.resize(np);
    vals = more.data();
  }
  if (!convert_arguments(env, ov, spread, args, n, vals)) return nullptr;
  return ov->ret ? call_java_method(env, ov, self, vals) : call_java_constructor(env, ov, vals, ctor_args);
}

PyObject* call_group(JNIEnv* env, const MethodGroup* g, ChoiceCache* cache, CallMode mode, jobject self,
                     PyObject* const* args, Py_ssize_t n, PyObject* ctor_args) {
  const Overload* ov;
  bool spread;
  std::vector<const Overload*> tied;
  Choice o = choose_overload(env, g, cache, mode, args, n, &ov, &spread, &tied);
  if (o != Choice::kChosen) {
    if (!PyErr_Occurred()) raise_no_choice(env, g, args, n, o, tied);
    return nullptr;
  }
  return invoke_overload(env, ov, spread, ov->is_static ? nullptr : self, args, n, ctor_args);
}

PyObject* construct(JNIEnv* env, JavaType* t, PyObject* args) {
  if (t->is_interface || t->is_abstract) {
    PyErr_Format(PyExc_TypeError, "cannot instantiate the %s %s", t->is_interface ? "interface" : "abstract class",
                 display_name(t).c_str());
    return nullptr;
  }
  Members* m = build_members(env, t);
  if (!m) return nullptr;
  PyObject* const* items = &PyTuple_GET_ITEM(args, 0);
  return call_group(env, &m->constructors, &m->constructor_cache, kAll, nullptr, items, PyTuple_GET_SIZE(args),
                    t->is_throwable ? args : nullptr);
}

}  // namespace pelsor::ext
