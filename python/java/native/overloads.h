// Overload choice by Java's rules: among the overloads whose every argument
// fits strictly (then loosely), the one at least as good as every other at
// every argument.
#pragma once

#include <vector>

#include "members.h"

namespace pelsor::ext {

// Which overloads of a group a call may use.
enum CallMode { kAll, kStaticOnly, kInstanceOnly };

enum class Choice { kChosen, kNone, kAmbiguous };

// The overload that the cache holds for these arguments when it is
// primitive_only and takes them as they are (no varargs array), else null.
// Sets no error.
const Overload* cached_primitive_call(const ChoiceCache& cache, CallMode mode, PyObject* const* args, Py_ssize_t n);

// Chooses an overload, through the cache when the arguments allow.
// Returns kNone or kAmbiguous without raising, unless an error occurred.
Choice choose_overload(JNIEnv* env, const MethodGroup* g, ChoiceCache* cache, CallMode mode, PyObject* const* args,
                       Py_ssize_t n, const Overload** chosen, bool* spread, std::vector<const Overload*>* tied);

// Raises the TypeError that lists the candidates (or the tied ones), or the
// OverflowError of an int that only its range keeps from every candidate.
void raise_no_choice(JNIEnv* env, const MethodGroup* g, PyObject* const* args, Py_ssize_t n, Choice choice,
                     const std::vector<const Overload*>& tied);

}  // namespace pelsor::ext
