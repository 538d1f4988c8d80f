// The reference holders JNIRef, GlobalRef, LocalRef and WeakRef.
#pragma once

#include "pelsor/contract.h"
#include "state.h"

namespace pelsor::ext {

using contract::GlobalRef;
using contract::JNIRef;
using contract::LocalRef;
using contract::WeakRef;

bool ready_holder_types(PyObject* module, State& s);

// A new GlobalRef holding a new global reference to `obj` (null allowed).
PyObject* new_global_ref(JNIEnv* env, jobject obj, State& s = st());
// A new LocalRef that deletes `obj` when it dies (owned) or borrows it.
PyObject* new_local_ref(JNIEnv* env, jobject obj, bool owned);
// A new WeakRef holding a new weak global reference to `obj`.
PyObject* new_weak_ref(JNIEnv* env, jobject obj);
bool is_jniref(PyObject* o);

}  // namespace pelsor::ext
