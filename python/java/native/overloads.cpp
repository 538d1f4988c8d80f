// Overload choice: which overloads a call's arguments fit, which of them is
// best, the cache of choices by argument types, and the error that lists
// the candidates.
#include "overloads.h"

#include <algorithm>

#include "boxes.h"
#include "conversions/registry.h"
#include "fit.h"
#include "proxies.h"
#include "values.h"

namespace pelsor::ext {
namespace {

struct Candidate {
  const Overload* ov;
  bool spread;
  std::vector<int> fits;
};

JavaType* param_at(const Overload* ov, bool spread, Py_ssize_t i) {
  size_t np = ov->params.size();
  if (spread && static_cast<size_t>(i) + 1 >= np) return ov->params[np - 1]->component;
  return ov->params[i];
}

// Whether `a` is at least as good as `b` at every argument.
bool at_least(JNIEnv* env, const Candidate& a, const Candidate& b, Py_ssize_t n) {
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (a.fits[i] != b.fits[i]) {
      if (a.fits[i] < b.fits[i]) return false;
      continue;
    }
    JavaType* ta = param_at(a.ov, a.spread, i);
    JavaType* tb = param_at(b.ov, b.spread, i);
    if (ta != tb && !assignable(env, ta, tb)) return false;
  }
  return true;
}

bool accepts_mode(const Overload* ov, CallMode mode) { return mode == kAll || (mode == kStaticOnly) == ov->is_static; }

// Collects the overloads that take the arguments with every fit at least
// `threshold`, fixed arity first, then with a varargs array.
std::vector<Candidate> applicable(JNIEnv* env, const MethodGroup* g, CallMode mode, PyObject* const* args, Py_ssize_t n,
                                  int threshold) {
  std::vector<Candidate> out;
  for (int spread = 0; spread < 2 && out.empty(); ++spread) {
    for (const std::unique_ptr<Overload>& owned : g->overloads) {
      const Overload* ov = owned.get();
      if (!accepts_mode(ov, mode)) continue;
      Py_ssize_t np = static_cast<Py_ssize_t>(ov->params.size());
      if (spread ? !ov->varargs || n < np - 1 : n != np) continue;
      Candidate c{ov, spread != 0, std::vector<int>(static_cast<size_t>(n))};
      bool ok = true;
      for (Py_ssize_t i = 0; i < n && ok; ++i) {
        c.fits[i] = fit(env, args[i], param_at(ov, c.spread, i));
        if (c.fits[i] == kFitError) return {};
        ok = c.fits[i] >= threshold;
      }
      if (ok) out.push_back(std::move(c));
    }
  }
  return out;
}

Choice pick(JNIEnv* env, const MethodGroup* g, CallMode mode, PyObject* const* args, Py_ssize_t n,
            const Overload** chosen, bool* spread, std::vector<const Overload*>* tied) {
  for (int threshold : {static_cast<int>(kFitStrict), static_cast<int>(kFitWrap)}) {
    std::vector<Candidate> cands = applicable(env, g, mode, args, n, threshold);
    if (PyErr_Occurred()) return Choice::kNone;
    if (cands.empty()) continue;
    std::vector<size_t> best;
    for (size_t i = 0; i < cands.size(); ++i) {
      bool beaten = false;
      for (size_t j = 0; j < cands.size() && !beaten; ++j) {
        beaten = j != i && at_least(env, cands[j], cands[i], n) && !at_least(env, cands[i], cands[j], n);
      }
      if (!beaten) best.push_back(i);
    }
    // Equally good overloads that take the same types are one choice.
    for (size_t k = 1; k < best.size(); ++k) {
      if (!at_least(env, cands[best[0]], cands[best[k]], n)) {
        for (size_t b : best) tied->push_back(cands[b].ov);
        return Choice::kAmbiguous;
      }
    }
    *chosen = cands[best[0]].ov;
    *spread = cands[best[0]].spread;
    return Choice::kChosen;
  }
  return Choice::kNone;
}

PyObject* describe_args(PyObject* const* args, Py_ssize_t n) {
  PyRef parts = PyRef::steal(PyList_New(0));
  if (!parts) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* v = args[i];
    PyRef part = proxy_ref(v) ? PyRef::steal(PyUnicode_FromString(display_name(proxy_jtype(v)).c_str()))
                              : PyRef::steal(PyUnicode_FromString(Py_TYPE(v)->tp_name));
    if (!part || PyList_Append(parts.get(), part.get()) < 0) return nullptr;
  }
  PyRef sep = PyRef::steal(PyUnicode_FromString(", "));
  return sep ? PyUnicode_Join(sep.get(), parts.get()) : nullptr;
}

// The cached choice for these arguments, if any.
const ChoiceCache::Entry* cached(const ChoiceCache& cache, CallMode mode, PyObject* const* args, Py_ssize_t n,
                                 uintptr_t* keys, bool* cacheable) {
  *cacheable = n <= ChoiceCache::kMaxArgs;
  if (!*cacheable) return nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    keys[i] = fit_key(args[i]);
    if (!keys[i]) *cacheable = false;
  }
  if (!*cacheable) return nullptr;
  for (const ChoiceCache::Entry& e : cache.entries) {
    if (e.n == n && e.mode == mode && std::equal(keys, keys + n, e.keys)) return &e;
  }
  return nullptr;
}

// How wide an integer type is, for choosing the one to name.
int width(const JavaType* t) {
  switch (t->is_primitive() ? t->prim : t->unboxed) {
    case 'J':
      return 4;
    case 'I':
      return 3;
    case 'S':
      return 2;
    case 'B':
      return 1;
    default:
      return 0;
  }
}

// An int, or a number of another library that stands for one; a value that
// names its box fits by its type, whatever its value.
bool is_integer(PyObject* v) { return (is_int(v) && !named_box(v)) || number_kind(v) == 'J'; }

// The argument of one integer that only its range keeps from overload
// `ov` (every other argument fits), and its parameter type; none when no
// such argument or another that does not fit. False when an error occurred.
bool refused_for_range(JNIEnv* env, const Overload* ov, PyObject* const* args, Py_ssize_t n, PyObject* zero,
                       PyObject** beyond, JavaType** type) {
  *beyond = nullptr;
  for (Py_ssize_t i = 0; i < n; ++i) {
    int f = fit(env, args[i], ov->params[i]);
    if (f == kFitError) return false;
    if (f != kFitNone) continue;
    // An integer that 0 would stand in for is refused for its range.
    int zero_fit = !*beyond && is_integer(args[i]) ? fit(env, zero, ov->params[i]) : kFitNone;
    if (zero_fit == kFitError) return false;
    if (zero_fit == kFitNone) {
      *beyond = nullptr;
      return true;
    }
    *beyond = args[i];
    *type = ov->params[i];
  }
  return true;
}

// When the only reason that no overload takes the arguments is that an
// integer lies outside the range of a parameter's type, raises the
// OverflowError that names the widest such type and returns true; else
// false, with no error set unless one occurred.
bool raise_int_out_of_range(JNIEnv* env, const MethodGroup* g, PyObject* const* args, Py_ssize_t n) {
  PyRef zero = PyRef::steal(PyLong_FromLong(0));
  if (!zero) return true;
  PyObject* culprit = nullptr;
  JavaType* widest = nullptr;
  for (const std::unique_ptr<Overload>& ov : g->overloads) {
    if (static_cast<Py_ssize_t>(ov->params.size()) != n) continue;
    PyObject* beyond;
    JavaType* type;
    if (!refused_for_range(env, ov.get(), args, n, zero.get(), &beyond, &type)) return true;
    if (beyond && (!widest || width(type) > width(widest))) {
      culprit = beyond;
      widest = type;
    }
  }
  if (!widest) return false;
  PyRef value = is_int(culprit) ? PyRef::borrow(culprit) : PyRef::steal(plain_number(culprit, 'J'));
  return !value || !out_of_range(value.get(), widest);
}

// The one argument that alone keeps `ov` from fitting: its index; -1 where
// none or more than one does not fit, -2 with an error set.
Py_ssize_t lone_misfit(JNIEnv* env, const Overload* ov, PyObject* const* args, Py_ssize_t n) {
  Py_ssize_t misfit = -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    int f = fit(env, args[i], ov->params[i]);
    if (f == kFitError) return -2;
    if (f != kFitNone) continue;
    if (misfit >= 0) return -1;
    misfit = i;
  }
  return misfit;
}

// When the one argument that keeps an overload from fitting is a value of
// the class that its parameter's converted type takes (a naive datetime for
// an Instant), raises that conversion's own error, which says why, and
// returns true; else false, with no error set unless one occurred.
bool raise_conversion_refused(JNIEnv* env, const MethodGroup* g, PyObject* const* args, Py_ssize_t n) {
  for (const std::unique_ptr<Overload>& ov : g->overloads) {
    if (static_cast<Py_ssize_t>(ov->params.size()) != n) continue;
    Py_ssize_t i = lone_misfit(env, ov.get(), args, n);
    if (i == -2) return true;
    if (i < 0) continue;
    int row = conversion_of(args[i]) < 0 ? -1 : conversion_to(args[i], ov->params[i]);
    if (row == -2) return true;
    if (row < 0) continue;
    auto made = jni::Local<>::adopt(env, kConversions[row]->to_java(env, args[i]));
    if (!made) return true;
  }
  return false;
}

}  // namespace

void raise_no_choice(JNIEnv* env, const MethodGroup* g, PyObject* const* args, Py_ssize_t n, Choice choice,
                     const std::vector<const Overload*>& tied) {
  if (choice == Choice::kNone &&
      (raise_int_out_of_range(env, g, args, n) || raise_conversion_refused(env, g, args, n))) {
    return;
  }
  PyRef given = PyRef::steal(describe_args(args, n));
  if (!given) return;
  std::string list;
  const std::vector<std::unique_ptr<Overload>>& all = g->overloads;
  if (choice == Choice::kAmbiguous) {
    for (const Overload* o : tied) list += "\n  " + o->text;
  } else {
    for (const std::unique_ptr<Overload>& o : all) list += "\n  " + o->text;
  }
  std::string owner = display_name(g->owner);
  const char* what = g->name == g->owner->name ? "constructor" : "method";
  if (choice == Choice::kAmbiguous) {
    PyErr_Format(PyExc_TypeError, "ambiguous call of %s %s.%s with (%U); these fit equally well:%s", what,
                 owner.c_str(), g->name.c_str(), given.get(), list.c_str());
  } else if (all.empty()) {
    PyErr_Format(PyExc_TypeError, "%s has no public %s", owner.c_str(), what);
  } else {
    PyErr_Format(PyExc_TypeError, "no %s %s.%s takes (%U); the candidates are:%s", what, owner.c_str(), g->name.c_str(),
                 given.get(), list.c_str());
  }
}

const Overload* cached_primitive_call(const ChoiceCache& cache, CallMode mode, PyObject* const* args, Py_ssize_t n) {
  uintptr_t keys[ChoiceCache::kMaxArgs];
  bool cacheable;
  const ChoiceCache::Entry* e = cached(cache, mode, args, n, keys, &cacheable);
  return e && !e->spread && e->chosen->primitive_only ? e->chosen : nullptr;
}

Choice choose_overload(JNIEnv* env, const MethodGroup* g, ChoiceCache* cache, CallMode mode, PyObject* const* args,
                       Py_ssize_t n, const Overload** chosen, bool* spread, std::vector<const Overload*>* tied) {
  uintptr_t keys[ChoiceCache::kMaxArgs];
  bool cacheable;
  if (const ChoiceCache::Entry* e = cached(*cache, mode, args, n, keys, &cacheable)) {
    *chosen = e->chosen;
    *spread = e->spread;
    return Choice::kChosen;
  }
  Choice o = pick(env, g, mode, args, n, chosen, spread, tied);
  if (o == Choice::kChosen && cacheable) {
    ChoiceCache::Entry& e = cache->entries[cache->next];
    cache->next = (cache->next + 1) % ChoiceCache::kEntries;
    e.n = static_cast<int>(n);
    e.mode = mode;
    std::copy(keys, keys + n, e.keys);
    e.chosen = *chosen;
    e.spread = *spread;
  }
  return o;
}

}  // namespace pelsor::ext
