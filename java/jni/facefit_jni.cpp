// JNI layer of the facefit.* classes: a thin translation onto the functions of facefit.h and of
// the companion library (facefit_companion.h), declared as the native methods of
// facefit.NativeHandles. Every rule (the 68-point adapter, the head pose, the landmarks and their
// RMS, the model copy) is the companion's; nothing here computes.
//
// Every entry point checks its Java arguments and answers a bad one with a pending Java exception
// (NullPointerException, IllegalArgumentException, IllegalStateException) instead of calling the
// libraries with it. Statuses go back to Java as ints; the Java side turns them into
// FacefitException. No C++ exception leaves these functions.
#include <jni.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "companion/facefit_companion.h"
#include "facefit.h"
#if defined(FACEFIT_JNI_HEADER)
#include FACEFIT_JNI_HEADER  // javac's declarations of the native methods defined here
#endif

namespace {

constexpr jsize kLandmarkCount = 117;
constexpr jsize kIbugPointFloats = 2 * 68;
constexpr jsize kPointFloats = 2 * FIT_FRAME_POINT_COUNT;

// Where nativeFit writes each output in its float array, as NativeHandles reads them.
constexpr jsize kPoseAt = 0;
constexpr jsize kIdentityAt = kPoseAt + FIT_POSE_SIZE;
constexpr jsize kExpressionAt = kIdentityAt + FIT_IDENTITY_COUNT;
constexpr jsize kHeadPoseAt = kExpressionAt + FIT_EXPRESSION_COUNT;  // yaw, pitch, roll
constexpr jsize kLandmarksAt = kHeadPoseAt + 3;
constexpr jsize kRmsAt = kLandmarksAt + 2 * kLandmarkCount;
constexpr jsize kOutputFloats = kRmsAt + 1;
// What nativeFit says about the frame besides its numbers, in this order (the track's for a
// tracker, 0 for a fitter).
constexpr jsize kVerdictFitted = 0;
constexpr jsize kVerdictScaledOrthographic = 1;
constexpr jsize kVerdictTrackStarted = 2;
constexpr jsize kVerdictPoseFromPrevious = 3;
constexpr jsize kVerdictIdentitySamples = 4;
constexpr jsize kVerdictIdentityHeld = 5;
constexpr jsize kVerdicts = 6;

// The kinds of NativeHandles.
constexpr jint kFitterKind = 0;
constexpr jint kTrackerKind = 1;

// The native side of one FaceFitter or FaceTracker: the companion's model, which gives the fit
// reports and the expression names, and either the library's fitter of the same file or the
// companion's tracker on that model.
struct NativeHandles {
  FitHandle fitter = nullptr;
  FitcTrackerHandle tracker = nullptr;
  FitcModelHandle model = nullptr;

  ~NativeHandles() {
    FIT_EXP_Destroy(&fitter);
    FITC_TrackerDestroy(&tracker);
    FITC_ModelClose(&model);
  }
};

// Raises a Java exception of the given class; returns false so callers can `return fail(...)`.
bool fail(JNIEnv* env, const char* class_name, const char* message) {
  jclass type = env->FindClass(class_name);
  if (type != nullptr) {
    env->ThrowNew(type, message);
    env->DeleteLocalRef(type);
  }
  return false;
}

bool require_length(JNIEnv* env, jarray array, jsize length, const char* name) {
  if (array == nullptr) {
    return fail(env, "java/lang/NullPointerException", name);
  }
  if (env->GetArrayLength(array) != length) {
    return fail(env, "java/lang/IllegalArgumentException", name);
  }
  return true;
}

template <typename Handle>
Handle from_java(jlong value) {
  return reinterpret_cast<Handle>(static_cast<std::intptr_t>(value));
}

template <typename Handle>
jlong to_java(Handle handle) {
  return static_cast<jlong>(reinterpret_cast<std::intptr_t>(handle));
}

// NativeHandles made and not yet closed: what the tests of the safety net for unclosed fitters
// count.
std::atomic<jint> live_handles{0};

// Status returned to Java when an argument was refused; a Java exception is pending then, so
// the value is never looked at.
constexpr jint kRefused = FIT_ERROR_BAD_ARGUMENT;

jint unexpected_failure(JNIEnv* env) {
  fail(env, "java/lang/IllegalStateException", "facefit: unexpected native failure");
  return FIT_ERROR_INTERNAL;
}

// The bytes of a Java array that must hold a NUL-terminated string with no other NUL, or null
// with an exception pending. Released by the destructor.
class JavaCString {
 public:
  JavaCString(JNIEnv* env, jbyteArray bytes, const char* name) : env_(env), array_(bytes) {
    if (bytes == nullptr) {
      fail(env, "java/lang/NullPointerException", name);
      return;
    }
    const jsize length = env->GetArrayLength(bytes);
    elements_ = env->GetByteArrayElements(bytes, nullptr);
    if (elements_ == nullptr) {
      return;  // OutOfMemoryError is pending
    }
    if (length == 0 || elements_[length - 1] != 0 ||
        std::memchr(elements_, 0, static_cast<std::size_t>(length)) != elements_ + length - 1) {
      fail(env, "java/lang/IllegalArgumentException",
           (std::string(name) + " must end with its only NUL byte").c_str());
      return;
    }
    text_ = reinterpret_cast<const char*>(elements_);
  }
  ~JavaCString() {
    if (elements_ != nullptr) {
      env_->ReleaseByteArrayElements(array_, elements_, JNI_ABORT);
    }
  }
  JavaCString(const JavaCString&) = delete;
  JavaCString& operator=(const JavaCString&) = delete;

  const char* text() const { return text_; }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jbyte* elements_ = nullptr;
  const char* text_ = nullptr;
};

// A path from the companion, which answers a call with a null buffer with the path's length.
template <typename PathFunction>
jbyteArray path_from_companion(JNIEnv* env, PathFunction path_function, jintArray status_out) {
  std::size_t length = 0;
  jint status = path_function(nullptr, 0, &length);
  std::string path;
  if (status == FIT_ERROR_BAD_ARGUMENT) {  // only the length came back
    path.resize(length + 1);
    status = path_function(&path[0], path.size(), &length);
    path.resize(length);
  }
  env->SetIntArrayRegion(status_out, 0, 1, &status);
  if (status != FIT_OK) {
    return nullptr;
  }
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(path.size()));
  if (bytes != nullptr) {
    env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(path.size()),
                            reinterpret_cast<const jbyte*>(path.data()));
  }
  return bytes;
}

// Head pose, landmarks and RMS of a fitted frame from the companion; NaN and zero landmarks for
// the library's answer to a frame it did not fit.
int report_on_frame(const NativeHandles& handles, const FitFrame& frame, float* outputs) {
  float* head_pose = outputs + kHeadPoseAt;
  float* landmarks = outputs + kLandmarksAt;
  float* rms = outputs + kRmsAt;
  if (FIT_FrameWasFitted(&frame) == 0) {
    std::fill_n(head_pose, 3, std::numeric_limits<float>::quiet_NaN());
    std::fill_n(landmarks, 2 * kLandmarkCount, 0.0f);
    *rms = std::numeric_limits<float>::quiet_NaN();
    return FIT_OK;
  }
  return FITC_FitReport(handles.model, &frame, head_pose, landmarks, rms);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_facefit_NativeHandles_nativeOpen(JNIEnv* env, jclass, jbyteArray path,
                                                             jint kind, jlongArray created) {
  try {
    const JavaCString model_path(env, path, "path");
    if (model_path.text() == nullptr ||
        !require_length(env, created, 1, "created must hold one long")) {
      return kRefused;
    }
    if (kind != kFitterKind && kind != kTrackerKind) {
      fail(env, "java/lang/IllegalArgumentException", "unknown kind of handles");
      return kRefused;
    }
    auto* handles = new (std::nothrow) NativeHandles;
    if (handles == nullptr) {
      return FIT_ERROR_OUT_OF_MEMORY;
    }
    int status = FIT_OK;
    if (kind == kFitterKind) {
      status = FIT_EXP_Create(&handles->fitter, model_path.text());
    }
    if (status == FIT_OK) {
      // For a fitter the same file once more, for the reports: the library keeps its model
      // private. A tracker shares the companion's.
      status = FITC_ModelOpen(&handles->model, model_path.text());
    }
    if (status == FIT_OK && kind == kTrackerKind) {
      status = FITC_TrackerCreate(&handles->tracker, handles->model);
    }
    if (status != FIT_OK) {
      delete handles;
      handles = nullptr;
    } else {
      ++live_handles;
    }
    const jlong value = to_java(handles);
    env->SetLongArrayRegion(created, 0, 1, &value);
    return status;
  } catch (...) {
    return unexpected_failure(env);
  }
}

JNIEXPORT void JNICALL Java_facefit_NativeHandles_nativeClose(JNIEnv*, jclass, jlong value) {
  auto* handles = from_java<NativeHandles*>(value);
  if (handles != nullptr) {
    --live_handles;
    delete handles;
  }
}

// `owner` is the FaceFitter or FaceTracker that calls: a JNI argument stays reachable until the
// call returns, which Java 8 (without Reference.reachabilityFence) offers no other way to promise.
JNIEXPORT jint JNICALL Java_facefit_NativeHandles_nativeFit(JNIEnv* env, jclass, jobject owner,
                                                            jlong value, jfloatArray points,
                                                            jfloat fx, jfloat fy, jfloat cx,
                                                            jfloat cy, jfloatArray outputs,
                                                            jintArray verdict) {
  static_cast<void>(owner);
  try {
    auto* handles = from_java<NativeHandles*>(value);
    if (handles == nullptr) {
      fail(env, "java/lang/IllegalStateException", "the fitter or tracker is closed");
      return kRefused;
    }
    if (!require_length(env, points, kPointFloats, "points must hold 244 floats") ||
        !require_length(env, outputs, kOutputFloats, "outputs must hold 402 floats") ||
        !require_length(env, verdict, kVerdicts, "verdict must hold 6 ints")) {
      return kRefused;
    }
    FitFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.fx = fx;
    frame.fy = fy;
    frame.cx = cx;
    frame.cy = cy;
    env->GetFloatArrayRegion(points, 0, kPointFloats, frame.points);
    FitcTrackStep step{};
    int status = handles->tracker != nullptr ? FITC_TrackerFit(handles->tracker, &frame, &step)
                                             : FIT_SingleRGB(handles->fitter, &frame);
    float results[kOutputFloats];
    std::copy_n(frame.pose, FIT_POSE_SIZE, results + kPoseAt);
    std::copy_n(frame.identity_coeffs, FIT_IDENTITY_COUNT, results + kIdentityAt);
    std::copy_n(frame.expression_coeffs, FIT_EXPRESSION_COUNT, results + kExpressionAt);
    if (status == FIT_OK) {
      status = report_on_frame(*handles, frame, results);
    }
    env->SetFloatArrayRegion(outputs, 0, kOutputFloats, results);
    jint flags[kVerdicts];
    flags[kVerdictFitted] = FIT_FrameWasFitted(&frame);
    flags[kVerdictScaledOrthographic] = FIT_IsScaledOrthographic(fx, fy, cx, cy);
    flags[kVerdictTrackStarted] = step.track_started;
    flags[kVerdictPoseFromPrevious] = step.pose_from_previous;
    flags[kVerdictIdentitySamples] = step.identity_samples;
    flags[kVerdictIdentityHeld] = step.identity_held;
    env->SetIntArrayRegion(verdict, 0, kVerdicts, flags);
    return status;
  } catch (...) {
    return unexpected_failure(env);
  }
}

JNIEXPORT jint JNICALL Java_facefit_NativeHandles_nativeReset(JNIEnv* env, jclass, jlong value) {
  auto* handles = from_java<NativeHandles*>(value);
  if (handles == nullptr || handles->tracker == nullptr) {
    fail(env, "java/lang/IllegalStateException",
         handles == nullptr ? "the tracker is closed" : "a fitter has no track to reset");
    return kRefused;
  }
  return FITC_TrackerReset(handles->tracker);
}

JNIEXPORT jobjectArray JNICALL Java_facefit_NativeHandles_nativeExpressionNames(JNIEnv* env, jclass,
                                                                                jlong value) {
  auto* handles = from_java<NativeHandles*>(value);
  if (handles == nullptr) {
    fail(env, "java/lang/IllegalStateException", "the fitter is closed");
    return nullptr;
  }
  jclass string_class = env->FindClass("java/lang/String");
  if (string_class == nullptr) {
    return nullptr;  // NoClassDefFoundError is pending
  }
  jobjectArray names = env->NewObjectArray(FIT_EXPRESSION_COUNT, string_class, nullptr);
  env->DeleteLocalRef(string_class);
  for (jsize index = 0; names != nullptr && index < FIT_EXPRESSION_COUNT; ++index) {
    char name[64];  // a name is at most 63 ASCII characters
    if (FITC_ExpressionName(handles->model, index, name, sizeof name) != FIT_OK) {
      unexpected_failure(env);
      return nullptr;
    }
    jstring text = env->NewStringUTF(name);
    if (text == nullptr) {
      return nullptr;  // OutOfMemoryError is pending
    }
    env->SetObjectArrayElement(names, index, text);
    env->DeleteLocalRef(text);
  }
  return names;
}

JNIEXPORT jint JNICALL Java_facefit_NativeHandles_nativeFramePointsFromIbug68(
    JNIEnv* env, jclass, jfloatArray ibug_points, jfloatArray frame_points) {
  if (!require_length(env, ibug_points, kIbugPointFloats, "ibugPoints must hold 136 floats") ||
      !require_length(env, frame_points, kPointFloats, "framePoints must hold 244 floats")) {
    return kRefused;
  }
  float ibug[kIbugPointFloats];
  float frame[kPointFloats];
  env->GetFloatArrayRegion(ibug_points, 0, kIbugPointFloats, ibug);
  const int status = FITC_FramePointsFromIbug68(ibug, frame);
  if (status == FIT_OK) {
    env->SetFloatArrayRegion(frame_points, 0, kPointFloats, frame);
  }
  return status;
}

JNIEXPORT jint JNICALL Java_facefit_NativeHandles_nativeCopyCreate(JNIEnv* env, jclass,
                                                                   jbyteArray temporary_directory,
                                                                   jlongArray created) {
  try {
    const JavaCString directory(env, temporary_directory, "temporaryDirectory");
    if (directory.text() == nullptr ||
        !require_length(env, created, 1, "created must hold one long")) {
      return kRefused;
    }
    FitcModelCopyHandle copy = nullptr;
    const int status = FITC_ModelCopyCreate(&copy, directory.text());
    const jlong value = to_java(copy);
    env->SetLongArrayRegion(created, 0, 1, &value);
    return status;
  } catch (...) {
    return unexpected_failure(env);
  }
}

JNIEXPORT jint JNICALL Java_facefit_NativeHandles_nativeCopyAppend(JNIEnv* env, jclass, jlong copy,
                                                                   jbyteArray bytes, jint length) {
  if (copy == 0) {
    fail(env, "java/lang/IllegalStateException", "the model copy is closed");
    return kRefused;
  }
  if (bytes == nullptr) {
    fail(env, "java/lang/NullPointerException", "bytes is null");
    return kRefused;
  }
  if (length < 0 || length > env->GetArrayLength(bytes)) {
    fail(env, "java/lang/IllegalArgumentException", "length is outside the array");
    return kRefused;
  }
  // Critical access: no copy of the chunk, and no JNI call until it is released.
  void* elements = env->GetPrimitiveArrayCritical(bytes, nullptr);
  if (elements == nullptr) {
    return FIT_ERROR_OUT_OF_MEMORY;  // OutOfMemoryError is pending
  }
  const int status = FITC_ModelCopyAppend(from_java<FitcModelCopyHandle>(copy), elements,
                                          static_cast<std::size_t>(length));
  env->ReleasePrimitiveArrayCritical(bytes, elements, JNI_ABORT);
  return status;
}

JNIEXPORT jbyteArray JNICALL Java_facefit_NativeHandles_nativeCopyPath(JNIEnv* env, jclass,
                                                                       jlong copy,
                                                                       jintArray status) {
  if (!require_length(env, status, 1, "status must hold one int")) {
    return nullptr;
  }
  if (copy == 0) {
    fail(env, "java/lang/IllegalStateException", "the model copy is closed");
    return nullptr;
  }
  try {
    return path_from_companion(
        env,
        [copy](char* path, std::size_t capacity, std::size_t* length) {
          return FITC_ModelCopyPath(from_java<FitcModelCopyHandle>(copy), path, capacity, length);
        },
        status);
  } catch (...) {
    unexpected_failure(env);
    return nullptr;
  }
}

JNIEXPORT void JNICALL Java_facefit_NativeHandles_nativeCopyClose(JNIEnv*, jclass, jlong copy) {
  FitcModelCopyHandle handle = from_java<FitcModelCopyHandle>(copy);
  FITC_ModelCopyClose(&handle);
}

JNIEXPORT jbyteArray JNICALL Java_facefit_NativeHandles_nativeDefaultModelPath(JNIEnv* env, jclass,
                                                                               jintArray status) {
  if (!require_length(env, status, 1, "status must hold one int")) {
    return nullptr;
  }
  try {
    return path_from_companion(env, FITC_DefaultModelPath, status);
  } catch (...) {
    unexpected_failure(env);
    return nullptr;
  }
}

JNIEXPORT jstring JNICALL Java_facefit_NativeHandles_nativeStatusName(JNIEnv* env, jclass,
                                                                      jint status) {
  return env->NewStringUTF(FIT_StatusName(status));
}

JNIEXPORT jboolean JNICALL Java_facefit_NativeHandles_nativeIsScaledOrthographic(
    JNIEnv*, jclass, jfloat fx, jfloat fy, jfloat cx, jfloat cy) {
  return FIT_IsScaledOrthographic(fx, fy, cx, cy) != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_facefit_NativeHandles_nativeLiveHandles(JNIEnv*, jclass) {
  return live_handles.load();
}

}  // extern "C"
