package facefit;

import java.io.File;
import java.lang.ref.PhantomReference;
import java.lang.ref.ReferenceQueue;
import java.nio.charset.StandardCharsets;
import java.util.Collections;
import java.util.IdentityHashMap;
import java.util.Set;

/**
 * A face model loaded into libfacefit, fitting one frame of 122 detected face points per call.
 *
 * <pre>
 * try (FaceFitter fitter = new FaceFitter(modelPath)) {
 *   FitResult result = fitter.fit(points, fx, fy, cx, cy);
 * }
 * </pre>
 *
 * <p>The model file is read once, by the constructor. Close the fitter when done: it holds the
 * whole model in native memory, which the garbage collector does not see. A fitter that is
 * dropped without {@link #close()} is released as a safety net, by a daemon thread, as soon as the
 * garbage collector has found it unreachable; and since the collector runs when Java memory runs
 * short, not native memory, every 64 MiB of models loaded by fitters not yet released ask it for a
 * collection. Calls on one fitter are serialised (the library allows one thread per fitter at a
 * time); distinct fitters run in parallel. Needs libfacefit_jni.so and libfacefit.so on the
 * library path.
 */
public final class FaceFitter implements AutoCloseable {
  /** Detected face points per frame. */
  public static final int POINT_COUNT = 122;
  /** Identity coefficients per fit. */
  public static final int IDENTITY_COUNT = 100;
  /** Expression coefficients per fit. */
  public static final int EXPRESSION_COUNT = 48;

  // Outputs as the native side writes them: 16 pose floats, then identity, then expression.
  static final int OUTPUT_FLOATS = 16 + IDENTITY_COUNT + EXPRESSION_COUNT;

  static {
    System.loadLibrary("facefit_jni");
  }

  // Fitters dropped without close(): the collector enqueues their releases here, and a daemon
  // thread runs them. A PhantomReference queue rather than java.lang.ref.Cleaner, which Android has
  // only from API level 33 (this library supports 23) and Java from 9, and rather than finalize(),
  // which runs on the collector's thread with the object half alive.
  private static final ReferenceQueue<FaceFitter> dropped = new ReferenceQueue<>();
  // The releases of live fitters, kept reachable themselves until they have run.
  private static final Set<NativeRelease> unreleased =
      Collections.newSetFromMap(new IdentityHashMap<NativeRelease, Boolean>());

  // Neither runtime lets a library tell it the native size an object holds: the desktop JVM has
  // no such interface, and Android's (NativeAllocationRegistry, VMRuntime.registerNativeAllocation)
  // belong to the platform, not the app SDK; Android 10 and later count malloc'd memory
  // themselves. So the fitters count it: the bytes of the models held by fitters not yet released
  // (a model's file size is its size in memory), and each time they have grown by this much since
  // the last request, the collector is asked to run, which finds the dropped ones.
  static final long REQUEST_COLLECTION_AFTER_BYTES = 64L << 20;
  private static long heldBytes; // guarded by unreleased
  private static long heldAtLastRequest; // guarded by unreleased

  static {
    Thread releaser = new Thread(FaceFitter::releaseDroppedForever, "facefit-release");
    releaser.setDaemon(true);
    releaser.start();
  }

  /** The native fitter of one FaceFitter, released once: by close() or after the fitter died. */
  private static final class NativeRelease extends PhantomReference<FaceFitter> {
    private long handle; // guarded by this
    private final long bytes;

    NativeRelease(FaceFitter owner, long handle, long bytes) {
      super(owner, dropped);
      this.handle = handle;
      this.bytes = bytes;
      boolean requestCollection;
      synchronized (unreleased) {
        unreleased.add(this);
        heldBytes += bytes;
        requestCollection = heldBytes - heldAtLastRequest > REQUEST_COLLECTION_AFTER_BYTES;
        if (requestCollection) {
          heldAtLastRequest = heldBytes;
        }
      }
      if (requestCollection) {
        // Runtime.gc(), not System.gc(): on Android the latter only runs after a finalization.
        Runtime.getRuntime().gc();
      }
    }

    synchronized long handle() {
      return handle;
    }

    // Takes this object's monitor, which a running fit holds: a fitter released from the daemon
    // thread waits for its last fit to return.
    synchronized void release() {
      if (handle != 0) {
        nativeDestroy(handle);
        handle = 0;
        synchronized (unreleased) {
          unreleased.remove(this);
          heldBytes -= bytes;
          heldAtLastRequest = Math.min(heldAtLastRequest, heldBytes);
        }
      }
    }
  }

  private static void releaseDroppedForever() {
    while (true) {
      try {
        ((NativeRelease) dropped.remove()).release();
      } catch (InterruptedException ignored) {
        // Nothing interrupts this thread on purpose; keep releasing.
      }
    }
  }

  private final String modelPath;
  private final NativeRelease release;

  /**
   * Loads the model file at {@code modelPath}.
   *
   * @throws NullPointerException if modelPath is null
   * @throws IllegalArgumentException if modelPath contains a NUL character
   * @throws FacefitException with {@link FacefitException#CANNOT_OPEN} for a file that cannot be
   *     opened, {@link FacefitException#INVALID_MODEL} for one that is not a usable face model, or
   *     {@link FacefitException#OUT_OF_MEMORY}
   */
  public FaceFitter(String modelPath) {
    if (modelPath == null) {
      throw new NullPointerException("modelPath is null");
    }
    if (modelPath.indexOf('\0') >= 0) {
      throw new IllegalArgumentException("modelPath contains a NUL character");
    }
    this.modelPath = modelPath;
    // The C side takes a NUL-terminated path in UTF-8, the file system encoding on Android.
    byte[] encoded = modelPath.getBytes(StandardCharsets.UTF_8);
    byte[] path = new byte[encoded.length + 1];
    System.arraycopy(encoded, 0, path, 0, encoded.length);
    long[] created = new long[1];
    int status = nativeCreate(path, created);
    if (status != FacefitException.OK) {
      throw new FacefitException(status, "cannot create a fitter from " + modelPath);
    }
    release = new NativeRelease(this, created[0], new File(modelPath).length());
  }

  /**
   * Fits the model to one frame.
   *
   * @param points the 122 detected points as 244 floats x0, y0, x1, y1, ... in pixels
   * @param fx focal length in x, pixels
   * @param fy focal length in y, pixels
   * @param cx principal point x, pixels; cx = cy = 0 with fx == fy selects the scaled-orthographic
   *     camera (points then relative to the image centre, fx pixels per model unit)
   * @param cy principal point y, pixels
   * @return the fitted pose and coefficients; {@link FitResult#accepted()} is false for a frame the
   *     library did not fit
   * @throws NullPointerException if points is null
   * @throws IllegalArgumentException if points does not hold exactly 244 floats
   * @throws IllegalStateException if the fitter is closed
   * @throws FacefitException for a status other than success (out of memory)
   */
  public FitResult fit(float[] points, float fx, float fy, float cx, float cy) {
    if (points == null) {
      throw new NullPointerException("points is null");
    }
    if (points.length != 2 * POINT_COUNT) {
      throw new IllegalArgumentException(
          "points must hold " + 2 * POINT_COUNT + " floats (122 x, y pairs), got " + points.length);
    }
    float[] outputs = new float[OUTPUT_FLOATS];
    boolean[] verdict = new boolean[2];
    int status;
    // The release's monitor serialises the fits and keeps the release out while one runs. The
    // fitter itself stays reachable through the call (Java 8 has no Reference.reachabilityFence):
    // an instance native method holds its receiver as a JNI local reference until it returns.
    synchronized (release) {
      long handle = release.handle();
      if (handle == 0) {
        throw new IllegalStateException("the fitter is closed");
      }
      status = nativeFit(handle, points, fx, fy, cx, cy, outputs, verdict);
    }
    if (status != FacefitException.OK) {
      throw new FacefitException(status, "fit failed");
    }
    float[] pose = new float[16];
    float[] identity = new float[IDENTITY_COUNT];
    float[] expression = new float[EXPRESSION_COUNT];
    System.arraycopy(outputs, 0, pose, 0, 16);
    System.arraycopy(outputs, 16, identity, 0, IDENTITY_COUNT);
    System.arraycopy(outputs, 16 + IDENTITY_COUNT, expression, 0, EXPRESSION_COUNT);
    return new FitResult(pose, identity, expression, verdict[0], verdict[1]);
  }

  /** True when these intrinsics select the scaled-orthographic camera: cx = cy = 0, fx == fy. */
  public static boolean isScaledOrthographic(float fx, float fy, float cx, float cy) {
    return nativeIsScaledOrthographic(fx, fy, cx, cy);
  }

  /** The C name of a status code (FIT_StatusName of facefit.h). */
  static String statusName(int status) {
    return nativeStatusName(status);
  }

  /** True once {@link #close()} has run. */
  public boolean isClosed() {
    return release.handle() == 0;
  }

  /** The path the model was loaded from. */
  public String getModelPath() {
    return modelPath;
  }

  /** Releases the native fitter and its model. Closing again does nothing. */
  @Override
  public void close() {
    release.release();
  }

  /** Native fitters made and not yet released, for the tests of the safety net. */
  static int liveNativeFitters() {
    return nativeLiveFitters();
  }

  /** The model bytes held by fitters not yet released, as counted for collection requests. */
  static long heldModelBytes() {
    synchronized (unreleased) {
      return heldBytes;
    }
  }

  // Native side (libfacefit_jni.so). Each checks its arguments and throws NullPointerException,
  // IllegalArgumentException or IllegalStateException rather than passing bad ones on.

  /** FIT_EXP_Create on a NUL-terminated UTF-8 path; the handle goes to created[0]. */
  private static native int nativeCreate(byte[] path, long[] created);

  /**
   * FIT_SingleRGB; pose, identity and expression go to outputs (OUTPUT_FLOATS floats), and
   * verdict[0] says whether the frame was fitted, verdict[1] whether the camera was scaled
   * orthographic (FIT_FrameWasFitted and FIT_IsScaledOrthographic of facefit.h).
   */
  private native int nativeFit(
      long handle,
      float[] points,
      float fx,
      float fy,
      float cx,
      float cy,
      float[] outputs,
      boolean[] verdict);

  /** FIT_StatusName. */
  private static native String nativeStatusName(int status);

  /** FIT_IsScaledOrthographic. */
  private static native boolean nativeIsScaledOrthographic(float fx, float fy, float cx, float cy);

  /** FIT_EXP_Destroy. */
  private static native void nativeDestroy(long handle);

  /** How many handles nativeCreate made that nativeDestroy has not destroyed. */
  private static native int nativeLiveFitters();
}
