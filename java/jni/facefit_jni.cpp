// JNI layer of facefit.FaceFitter: a thin translation onto the three functions of facefit.h.
//
// Every entry point checks its Java arguments and answers a bad one with a pending Java exception
// (NullPointerException, IllegalArgumentException, IllegalStateException) instead of calling the
// library with it. Statuses from the library go back to Java as ints; the Java side turns them
// into FacefitException. No C++ exception leaves these functions.
#include <jni.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "facefit.h"

namespace {

constexpr jsize kPointFloats = 2 * FIT_FRAME_POINT_COUNT;
constexpr jsize kOutputFloats = FIT_POSE_SIZE + FIT_IDENTITY_COUNT + FIT_EXPRESSION_COUNT;
// What nativeFit says about the frame besides its numbers, in this order.
constexpr jsize kVerdictFitted = 0;
constexpr jsize kVerdictScaledOrthographic = 1;
constexpr jsize kVerdicts = 2;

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

FitHandle to_handle(jlong value) {
  return reinterpret_cast<FitHandle>(static_cast<std::intptr_t>(value));
}

// Handles made and not yet destroyed: what the tests of FaceFitter's safety net for unclosed
// fitters count.
std::atomic<jint> live_fitters{0};

// Status returned to Java when an argument was refused; a Java exception is pending then, so
// the value is never looked at.
constexpr jint kRefused = FIT_ERROR_BAD_ARGUMENT;

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_facefit_FaceFitter_nativeCreate(JNIEnv* env, jclass, jbyteArray path,
                                                            jlongArray created) {
  try {
    if (path == nullptr) {
      fail(env, "java/lang/NullPointerException", "path is null");
      return kRefused;
    }
    if (!require_length(env, created, 1, "created must hold one long")) {
      return kRefused;
    }
    const jsize length = env->GetArrayLength(path);
    jbyte* bytes = env->GetByteArrayElements(path, nullptr);
    if (bytes == nullptr) {
      return FIT_ERROR_OUT_OF_MEMORY;  // OutOfMemoryError is pending
    }
    if (length == 0 || bytes[length - 1] != 0 ||
        std::memchr(bytes, 0, static_cast<std::size_t>(length)) != bytes + length - 1) {
      env->ReleaseByteArrayElements(path, bytes, JNI_ABORT);
      fail(env, "java/lang/IllegalArgumentException", "path must end with its only NUL byte");
      return kRefused;
    }
    FitHandle handle = nullptr;
    const int status = FIT_EXP_Create(&handle, reinterpret_cast<const char*>(bytes));
    env->ReleaseByteArrayElements(path, bytes, JNI_ABORT);
    if (handle != nullptr) {
      ++live_fitters;
    }
    const jlong value = static_cast<jlong>(reinterpret_cast<std::intptr_t>(handle));
    env->SetLongArrayRegion(created, 0, 1, &value);
    return status;
  } catch (...) {
    fail(env, "java/lang/IllegalStateException", "facefit: unexpected native failure");
    return FIT_ERROR_INTERNAL;
  }
}

JNIEXPORT jint JNICALL Java_facefit_FaceFitter_nativeFit(JNIEnv* env, jobject, jlong handle,
                                                         jfloatArray points, jfloat fx, jfloat fy,
                                                         jfloat cx, jfloat cy, jfloatArray outputs,
                                                         jbooleanArray verdict) {
  try {
    if (handle == 0) {
      fail(env, "java/lang/IllegalStateException", "the fitter is closed");
      return kRefused;
    }
    if (!require_length(env, points, kPointFloats, "points must hold 244 floats") ||
        !require_length(env, outputs, kOutputFloats, "outputs must hold 164 floats") ||
        !require_length(env, verdict, kVerdicts, "verdict must hold 2 booleans")) {
      return kRefused;
    }
    FitFrame frame;
    std::memset(&frame, 0, sizeof frame);
    frame.fx = fx;
    frame.fy = fy;
    frame.cx = cx;
    frame.cy = cy;
    env->GetFloatArrayRegion(points, 0, kPointFloats, frame.points);
    const int status = FIT_SingleRGB(to_handle(handle), &frame);
    env->SetFloatArrayRegion(outputs, 0, FIT_POSE_SIZE, frame.pose);
    env->SetFloatArrayRegion(outputs, FIT_POSE_SIZE, FIT_IDENTITY_COUNT, frame.identity_coeffs);
    env->SetFloatArrayRegion(outputs, FIT_POSE_SIZE + FIT_IDENTITY_COUNT, FIT_EXPRESSION_COUNT,
                             frame.expression_coeffs);
    jboolean flags[kVerdicts];
    flags[kVerdictFitted] = FIT_FrameWasFitted(&frame) != 0 ? JNI_TRUE : JNI_FALSE;
    flags[kVerdictScaledOrthographic] =
        FIT_IsScaledOrthographic(fx, fy, cx, cy) != 0 ? JNI_TRUE : JNI_FALSE;
    env->SetBooleanArrayRegion(verdict, 0, kVerdicts, flags);
    return status;
  } catch (...) {
    fail(env, "java/lang/IllegalStateException", "facefit: unexpected native failure");
    return FIT_ERROR_INTERNAL;
  }
}

JNIEXPORT jstring JNICALL Java_facefit_FaceFitter_nativeStatusName(JNIEnv* env, jclass,
                                                                   jint status) {
  return env->NewStringUTF(FIT_StatusName(status));
}

JNIEXPORT jboolean JNICALL Java_facefit_FaceFitter_nativeIsScaledOrthographic(JNIEnv*, jclass,
                                                                              jfloat fx, jfloat fy,
                                                                              jfloat cx,
                                                                              jfloat cy) {
  return FIT_IsScaledOrthographic(fx, fy, cx, cy) != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_facefit_FaceFitter_nativeDestroy(JNIEnv* env, jclass, jlong handle) {
  try {
    FitHandle fitter = to_handle(handle);
    if (fitter != nullptr) {
      --live_fitters;
    }
    FIT_EXP_Destroy(&fitter);
  } catch (...) {
    fail(env, "java/lang/IllegalStateException", "facefit: unexpected native failure");
  }
}

JNIEXPORT jint JNICALL Java_facefit_FaceFitter_nativeLiveFitters(JNIEnv*, jclass) {
  return live_fitters.load();
}

}  // extern "C"
