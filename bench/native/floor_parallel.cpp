// The floors of the parallel cases (CPython 3.12 and later): interpreters
// with their own lock and allocator driven straight through the C API from
// native threads, and the cost of creating one. Nothing of the library runs
// here; the library's own Python is the main interpreter these are made
// beside, so a case and its floor share the process, the Python and the host.
//
// Java side: the static natives of com.kavreen.bench.ParallelFloor.
#include <jni.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelsor/pyref.h"

namespace {

using pelsor::PyRef;
using Clock = std::chrono::steady_clock;

PyInterpreterConfig own_lock_config() {
  PyInterpreterConfig c = {};
  c.use_main_obmalloc = 0;
  c.allow_fork = 0;
  c.allow_exec = 0;
  c.allow_threads = 1;
  c.allow_daemon_threads = 0;
  c.check_multi_interp_extensions = 1;
  c.gil = PyInterpreterConfig_OWN_GIL;
  return c;
}

long long nanos_since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

// Makes an own-lock interpreter on a thread that holds no lock: through a
// main-interpreter state of its own, which the creation releases. Returns
// the new interpreter's state with its lock released, or null (the reason
// in `error`).
PyThreadState* make_interpreter(long long* creation_ns, std::string* error) {
  PyThreadState* outer = PyThreadState_New(PyInterpreterState_Main());
  PyEval_RestoreThread(outer);
  PyThreadState* made = nullptr;
  PyInterpreterConfig config = own_lock_config();
  Clock::time_point t0 = Clock::now();
  PyStatus status = Py_NewInterpreterFromConfig(&made, &config);
  if (creation_ns) *creation_ns = nanos_since(t0);
  if (PyStatus_Exception(status)) {
    // A failed creation gives the main state back, its lock held.
    *error = status.err_msg ? status.err_msg : "Py_NewInterpreterFromConfig failed";
    made = nullptr;
  } else {
    PyEval_SaveThread();
    PyEval_RestoreThread(outer);
  }
  PyThreadState_Clear(outer);
  PyThreadState_DeleteCurrent();
  return made;
}

// Ends an interpreter from the thread whose state `made` is, no lock held.
void end_interpreter(PyThreadState* made) {
  PyEval_RestoreThread(made);
  Py_EndInterpreter(made);
}

// One native thread with its own interpreter and loop function, living
// across rounds so that a round times the calls alone.
struct Worker {
  std::thread thread;
  PyThreadState* state = nullptr;
  PyRef fn;
  PyRef arg;
};

// The workers and the round they are asked to run.
struct Drive {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished;
  std::vector<std::unique_ptr<Worker>> workers;
  unsigned long round = 0;
  int active = 0;
  long calls = 0;
  int ready = 0;
  int done = 0;
  bool stopping = false;
  std::string error;
};

Drive* drive;

bool define_loop(Worker* w, const std::string& source, long length, std::string* error) {
  PyRef globals = PyRef::steal(PyDict_New());
  bool ok = globals && PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) == 0;
  PyRef run = PyRef::steal(ok ? PyRun_String(source.c_str(), Py_file_input, globals.get(), globals.get()) : nullptr);
  if (run) {
    w->fn = PyRef::borrow(PyDict_GetItemString(globals.get(), "loop"));
    w->arg = PyRef::steal(PyLong_FromLong(length));
  }
  if (!w->fn || !w->arg) {
    PyErr_Clear();
    *error = "the loop's source does not define loop(k)";
    return false;
  }
  return true;
}

void work(Worker* w, std::string source, long length) {
  Drive& d = *drive;
  std::string error;
  w->state = make_interpreter(nullptr, &error);
  bool ok = w->state != nullptr;
  if (ok) {
    PyEval_RestoreThread(w->state);
    ok = define_loop(w, source, length, &error);
    PyEval_SaveThread();
  }
  std::unique_lock<std::mutex> lock(d.mutex);
  if (!ok && d.error.empty()) d.error = error;
  ++d.ready;
  d.finished.notify_all();
  unsigned long seen = 0;
  size_t index = 0;
  while (d.workers[index].get() != w) ++index;
  while (ok) {
    d.wake.wait(lock, [&] { return d.stopping || d.round != seen; });
    if (d.stopping) break;
    seen = d.round;
    if (static_cast<int>(index) >= d.active) continue;
    long calls = d.calls;
    lock.unlock();
    bool raised = false;
    for (long i = 0; i < calls && !raised; ++i) {
      PyEval_RestoreThread(w->state);
      {
        PyRef r = PyRef::steal(PyObject_CallOneArg(w->fn.get(), w->arg.get()));
        raised = !r;
      }
      if (raised) PyErr_Clear();
      PyEval_SaveThread();
    }
    lock.lock();
    if (raised && d.error.empty()) d.error = "the loop raised";
    ++d.done;
    d.finished.notify_all();
  }
  lock.unlock();
  if (w->state) {
    PyEval_RestoreThread(w->state);
    w->fn.reset();
    w->arg.reset();
    Py_EndInterpreter(w->state);
  }
}

void throw_state(JNIEnv* env, const std::string& message) {
  env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), message.c_str());
}

std::string utf(JNIEnv* env, jstring s) {
  const char* chars = env->GetStringUTFChars(s, nullptr);
  std::string out(chars ? chars : "");
  if (chars) env->ReleaseStringUTFChars(s, chars);
  return out;
}

// The Java threads that call these natives hold no Python lock: the
// library releases it whenever Java code runs.
}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_kavreen_bench_ParallelFloor_start(JNIEnv* env, jclass, jint threads, jstring source,
                                                                  jlong length) {
  if (drive) {
    throw_state(env, "the parallel floor runs already");
    return;
  }
  std::string code = utf(env, source);
  drive = new Drive();
  std::string error = [&] {
    Drive& d = *drive;
    std::unique_lock<std::mutex> lock(d.mutex);
    for (int i = 0; i < threads; ++i) d.workers.push_back(std::make_unique<Worker>());
    for (auto& w : d.workers) w->thread = std::thread(work, w.get(), code, static_cast<long>(length));
    d.finished.wait(lock, [&] { return d.ready == threads; });
    return d.error;
  }();
  if (!error.empty()) throw_state(env, error);
}

// Runs `calls` calls of the loop on each of the first `threads` workers at
// once; the nanoseconds from their start to the last one's end.
JNIEXPORT jlong JNICALL Java_com_kavreen_bench_ParallelFloor_run(JNIEnv* env, jclass, jint threads, jlong calls) {
  if (!drive || threads > static_cast<int>(drive->workers.size())) {
    throw_state(env, "the parallel floor is not started for that many threads");
    return 0;
  }
  std::string error;
  long long ns = [&] {
    Drive& d = *drive;
    std::unique_lock<std::mutex> lock(d.mutex);
    d.active = threads;
    d.calls = static_cast<long>(calls);
    d.done = 0;
    Clock::time_point t0 = Clock::now();
    ++d.round;
    d.wake.notify_all();
    d.finished.wait(lock, [&] { return d.done == threads; });
    error = d.error;
    return nanos_since(t0);
  }();
  if (!error.empty()) throw_state(env, error);
  return ns;
}

JNIEXPORT void JNICALL Java_com_kavreen_bench_ParallelFloor_stop(JNIEnv*, jclass) {
  if (!drive) return;
  {
    std::lock_guard<std::mutex> lock(drive->mutex);
    drive->stopping = true;
  }
  drive->wake.notify_all();
  for (auto& w : drive->workers) w->thread.join();
  delete drive;
  drive = nullptr;
}

// Each of `threads` native threads makes one interpreter at once and ends it
// when all are made. Returns {wall nanoseconds until the last was made, sum
// of the creations' own nanoseconds}.
JNIEXPORT jlongArray JNICALL Java_com_kavreen_bench_ParallelFloor_create(JNIEnv* env, jclass, jint threads) {
  std::vector<long long> own(threads);
  std::vector<PyThreadState*> made(threads);
  std::vector<std::string> errors(threads);
  std::atomic<int> created{0};
  std::atomic<long long> last{0};
  long long wall = [&] {
    std::vector<std::thread> pool;
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < threads; ++i) {
      pool.emplace_back([&, i] {
        made[i] = make_interpreter(&own[i], &errors[i]);
        long long at = nanos_since(t0);
        long long seen = last.load();
        while (at > seen && !last.compare_exchange_weak(seen, at)) {
        }
        ++created;
        while (created.load() < threads) std::this_thread::yield();
        if (made[i]) end_interpreter(made[i]);
      });
    }
    for (auto& t : pool) t.join();
    return last.load();
  }();
  long long sum = 0;
  for (int i = 0; i < threads; ++i) {
    if (!made[i]) {
      throw_state(env, "creation failed: " + errors[i]);
      return nullptr;
    }
    sum += own[i];
  }
  jlongArray out = env->NewLongArray(2);
  jlong values[2] = {static_cast<jlong>(wall), static_cast<jlong>(sum)};
  if (out) env->SetLongArrayRegion(out, 0, 2, values);
  return out;
}

}  // extern "C"
