// The frame steps that the library lends java.pelsor, so that the callbacks
// of Python implementations of Java interfaces throw the library's
// exceptions, Python frames included, and enter the interpreter of the
// Python object they call.
#include "exceptions/frame.h"
#include "interpreters/entering.h"
#include "interpreters/records.h"

namespace pelsor {

namespace {

void failed(JNIEnv* env, const char* name, int line, ExcInfoGuard* saved) {
  detail::frame_failed(env, Where(name, line), *saved);
}

void rethrow(JNIEnv* env, const char* name, int line, PyObject* record, ExcInfoGuard* saved) {
  detail::frame_rethrow(env, Where(name, line), PyRef::steal(record), *saved);
}

bool enter(JNIEnv* env, unsigned slot, bool even_closing, detail::Entered* out) {
  return interpreters::enter(env, slot, even_closing, out);
}

void leave(const detail::Entered* entered) { interpreters::leave(*entered); }

const contract::LibraryTable table = {failed, rethrow, enter, leave, interpreters::slot_of};

}  // namespace

bool lend_frame(PyObject* java_pelsor) {
  PyRef capsule =
      PyRef::steal(PyCapsule_New(const_cast<contract::LibraryTable*>(&table), contract::kLibraryCapsule, nullptr));
  return capsule && PyObject_SetAttrString(java_pelsor, contract::kLibraryAttr, capsule.get()) == 0;
}

}  // namespace pelsor
