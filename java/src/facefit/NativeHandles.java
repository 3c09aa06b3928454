package facefit;

import androidx.annotation.NonNull;
import androidx.annotation.Nullable;
import java.io.IOException;
import java.io.InputStream;
import java.lang.ref.PhantomReference;
import java.lang.ref.ReferenceQueue;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Collections;
import java.util.IdentityHashMap;
import java.util.List;
import java.util.Set;

/**
 * The native side of one {@link FaceFitter} or {@link FaceTracker}: the companion library's model,
 * which reports on the fits and names the expressions, and the library's fitter of the same file
 * or the companion's tracker on that model; released once, by close() or after its owner died.
 * Every native method of the binding is declared here, so the JNI library exports exactly these;
 * all of them go through the C functions of facefit.h and facefit_companion.h.
 *
 * <p>Owners dropped without close() are enqueued by the collector and released by a daemon
 * thread. A PhantomReference queue rather than java.lang.ref.Cleaner, which Android has only from
 * API level 33 (this library supports 23) and Java from 9, and rather than finalize(), which runs
 * on the collector's thread with the object half alive.
 */
final class NativeHandles extends PhantomReference<Object> {
  static {
    System.loadLibrary("facefit_jni");
  }

  static final int FITTER = 0;
  static final int TRACKER = 1;

  // Where nativeFit writes each output: pose, identity, expression, yaw pitch roll, the 117
  // landmarks' x and y, the RMS.
  static final int POSE_AT = 0;
  static final int IDENTITY_AT = POSE_AT + 16;
  static final int EXPRESSION_AT = IDENTITY_AT + FaceFitter.IDENTITY_COUNT;
  static final int HEAD_POSE_AT = EXPRESSION_AT + FaceFitter.EXPRESSION_COUNT;
  static final int LANDMARKS_AT = HEAD_POSE_AT + 3;
  static final int RMS_AT = LANDMARKS_AT + 2 * FitResult.LANDMARK_COUNT;
  static final int OUTPUT_FLOATS = RMS_AT + 1;
  // What nativeFit says about the frame besides its numbers; the last four are a tracker's.
  static final int FITTED = 0;
  static final int SCALED_ORTHOGRAPHIC = 1;
  static final int TRACK_STARTED = 2;
  static final int POSE_FROM_PREVIOUS = 3;
  static final int IDENTITY_SAMPLES = 4;
  static final int IDENTITY_HELD = 5;
  static final int VERDICTS = 6;

  // Chunks a model stream is copied in: a few system calls per megabyte, little Java heap.
  private static final int STREAM_CHUNK_BYTES = 1 << 16;

  private static final ReferenceQueue<Object> dropped = new ReferenceQueue<>();
  // The handles of live owners, kept reachable themselves until they have been released.
  private static final Set<NativeHandles> unreleased =
      Collections.newSetFromMap(new IdentityHashMap<NativeHandles, Boolean>());

  // Neither runtime lets a library tell it the native size an object holds: the desktop JVM has
  // no such interface, and Android's (NativeAllocationRegistry, VMRuntime.registerNativeAllocation)
  // belong to the platform, not the app SDK; Android 10 and later count malloc'd memory
  // themselves. So the handles count it: the bytes of the models held by handles not yet released
  // (a model's file size is its size in memory, once per copy), and each time they have grown by
  // this much since the last request, the collector is asked to run, which finds the dropped ones.
  static final long REQUEST_COLLECTION_AFTER_BYTES = 64L << 20;
  private static long heldBytes; // guarded by unreleased
  private static long heldAtLastRequest; // guarded by unreleased

  static {
    Thread releaser = new Thread(NativeHandles::releaseDroppedForever, "facefit-release");
    releaser.setDaemon(true);
    releaser.start();
  }

  private long handle; // guarded by this
  private final int kind;
  private final long bytes;
  private final List<String> expressionNames;

  private NativeHandles(
      Object owner, int kind, long handle, long bytes, List<String> expressionNames) {
    super(owner, dropped);
    this.kind = kind;
    this.handle = handle;
    this.bytes = bytes;
    this.expressionNames = expressionNames;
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

  /**
   * Opens the model file at {@code modelPath} for {@code owner}.
   *
   * @throws NullPointerException if modelPath is null
   * @throws IllegalArgumentException if modelPath contains a NUL character
   * @throws FacefitException for a status other than success
   */
  static NativeHandles open(Object owner, int kind, String modelPath) {
    if (modelPath == null) {
      throw new NullPointerException("modelPath is null");
    }
    if (modelPath.indexOf('\0') >= 0) {
      throw new IllegalArgumentException("modelPath contains a NUL character");
    }
    // The C side takes a NUL-terminated path in UTF-8, the file system encoding on Android.
    return open(owner, kind, nulTerminated(modelPath), new java.io.File(modelPath).length(),
        modelPath);
  }

  /**
   * Opens the model file whose bytes {@code model} yields up to its end, through the companion's
   * model copy: an anonymous in-memory file, or an owner-only temporary file in java.io.tmpdir
   * (the app's cache directory on Android) removed again at once. The stream is not closed.
   */
  static NativeHandles open(Object owner, int kind, InputStream model) throws IOException {
    if (model == null) {
      throw new NullPointerException("model is null");
    }
    long[] created = new long[1];
    String directory = System.getProperty("java.io.tmpdir", "/tmp");
    check(nativeCopyCreate(nulTerminated(directory), created),
        "cannot make a copy of the model stream");
    long copy = created[0];
    try {
      byte[] chunk = new byte[STREAM_CHUNK_BYTES];
      long size = 0;
      for (int count; (count = model.read(chunk)) != -1; ) {
        check(nativeCopyAppend(copy, chunk, count), "cannot copy the model stream");
        size += count;
      }
      int[] status = new int[1];
      byte[] path = nativeCopyPath(copy, status);
      check(status[0], "cannot name the copy of the model stream");
      return open(owner, kind, nulTerminated(path), size, "the model stream");
    } finally {
      nativeCopyClose(copy);
    }
  }

  private static NativeHandles open(
      Object owner, int kind, byte[] path, long fileBytes, String description) {
    long[] created = new long[1];
    check(nativeOpen(path, kind, created),
        "cannot create a " + name(kind) + " from " + description);
    List<String> expressionNames;
    try {
      expressionNames =
          Collections.unmodifiableList(Arrays.asList(nativeExpressionNames(created[0])));
    } catch (RuntimeException | Error failure) {
      nativeClose(created[0]);
      throw failure;
    }
    // A fitter holds two copies of the model, the library's and the companion's; a tracker one.
    long bytes = kind == FITTER ? 2 * fileBytes : fileBytes;
    return new NativeHandles(owner, kind, created[0], bytes, expressionNames);
  }

  private static String name(int kind) {
    return kind == FITTER ? "fitter" : "tracker";
  }

  private static byte[] nulTerminated(String text) {
    return nulTerminated(text.getBytes(StandardCharsets.UTF_8));
  }

  private static byte[] nulTerminated(byte[] text) {
    byte[] terminated = new byte[text.length + 1];
    System.arraycopy(text, 0, terminated, 0, text.length);
    return terminated;
  }

  static void check(int status, String context) {
    if (status != FacefitException.OK) {
      throw new FacefitException(status, context);
    }
  }

  /** Throws unless {@code points} holds 244 floats. */
  static void checkPoints(float[] points) {
    if (points == null) {
      throw new NullPointerException("points is null");
    }
    if (points.length != 2 * FaceFitter.POINT_COUNT) {
      throw new IllegalArgumentException("points must hold " + 2 * FaceFitter.POINT_COUNT
          + " floats (122 x, y pairs), got " + points.length);
    }
  }

  /**
   * Fits one frame for {@code owner}, which stays reachable through the native call, and reports
   * on it; {@code verdict} (VERDICTS ints) receives what the frame did to a tracker's track.
   *
   * @throws IllegalStateException if the handles are released
   */
  @NonNull
  FitResult fit(
      Object owner, float[] points, float fx, float fy, float cx, float cy, int[] verdict) {
    float[] outputs = new float[OUTPUT_FLOATS];
    int status;
    // The monitor serialises the fits and keeps the release out while one runs.
    synchronized (this) {
      status = nativeFit(owner, openHandle(), points, fx, fy, cx, cy, outputs, verdict);
    }
    check(status, (kind == FITTER ? "fit" : "tracked fit") + " failed");
    return new FitResult(outputs, verdict[FITTED] != 0, verdict[SCALED_ORTHOGRAPHIC] != 0,
        expressionNames);
  }

  /** Ends a tracker's track: its next frame starts a new one. */
  synchronized void reset() {
    check(nativeReset(openHandle()), "reset failed");
  }

  // Call with the monitor held.
  private long openHandle() {
    if (handle == 0) {
      throw new IllegalStateException("the " + name(kind) + " is closed");
    }
    return handle;
  }

  /** The model's names of its expression coefficients, read when the handles were made. */
  @NonNull
  List<String> expressionNames() {
    return expressionNames;
  }

  synchronized boolean isReleased() {
    return handle == 0;
  }

  // Takes this object's monitor, which a running fit holds: handles released from the daemon
  // thread wait for their last fit to return.
  synchronized void release() {
    if (handle != 0) {
      nativeClose(handle);
      handle = 0;
      synchronized (unreleased) {
        unreleased.remove(this);
        heldBytes -= bytes;
        heldAtLastRequest = Math.min(heldAtLastRequest, heldBytes);
      }
    }
  }

  private static void releaseDroppedForever() {
    while (true) {
      try {
        ((NativeHandles) dropped.remove()).release();
      } catch (InterruptedException ignored) {
        // Nothing interrupts this thread on purpose; keep releasing.
      }
    }
  }

  /** The 122 frame points from 68 points in ibug order, by the companion's adapter. */
  @NonNull
  static float[] framePointsFromIbug68(float[] ibugPoints) {
    if (ibugPoints == null) {
      throw new NullPointerException("ibugPoints is null");
    }
    if (ibugPoints.length != 2 * FaceFitter.IBUG_POINT_COUNT) {
      throw new IllegalArgumentException("ibugPoints must hold " + 2 * FaceFitter.IBUG_POINT_COUNT
          + " floats (68 x, y pairs), got " + ibugPoints.length);
    }
    float[] framePoints = new float[2 * FaceFitter.POINT_COUNT];
    check(nativeFramePointsFromIbug68(ibugPoints, framePoints), "framePointsFromIbug68 failed");
    return framePoints;
  }

  /** The default model's path by the companion's rule, or null when there is none. */
  @Nullable
  static String defaultModelPath() {
    int[] status = new int[1];
    byte[] path = nativeDefaultModelPath(status);
    if (status[0] == FacefitException.CANNOT_OPEN) {
      return null;
    }
    check(status[0], "defaultModelPath failed");
    return new String(path, StandardCharsets.UTF_8);
  }

  static String statusName(int status) {
    return nativeStatusName(status);
  }

  static boolean isScaledOrthographic(float fx, float fy, float cx, float cy) {
    return nativeIsScaledOrthographic(fx, fy, cx, cy);
  }

  /** Native handles made and not yet released, for the tests of the safety net. */
  static int liveNativeHandles() {
    return nativeLiveHandles();
  }

  /** The model bytes held by handles not yet released, as counted for collection requests. */
  static long heldModelBytes() {
    synchronized (unreleased) {
      return heldBytes;
    }
  }

  // Native side (libfacefit_jni.so). Each checks its arguments and throws NullPointerException,
  // IllegalArgumentException or IllegalStateException rather than passing bad ones on.

  /**
   * FITC_ModelOpen on a NUL-terminated UTF-8 path, with FIT_EXP_Create for a FITTER or
   * FITC_TrackerCreate for a TRACKER; the handles go to created[0].
   */
  private static native int nativeOpen(byte[] path, int kind, long[] created);

  /** Releases what nativeOpen made. */
  private static native void nativeClose(long handle);

  /**
   * FIT_SingleRGB (a fitter) or FITC_TrackerFit (a tracker), and FITC_FitReport; the outputs go to
   * outputs (OUTPUT_FLOATS floats, the report NaN when the frame was not fitted), what else the
   * call said to verdict (VERDICTS ints, the track's 0 for a fitter). {@code owner} is only held.
   */
  private static native int nativeFit(
      Object owner,
      long handle,
      float[] points,
      float fx,
      float fy,
      float cx,
      float cy,
      float[] outputs,
      int[] verdict);

  /** FITC_TrackerReset. */
  private static native int nativeReset(long handle);

  /** FITC_ExpressionName of each of the model's 48 expression coefficients. */
  private static native String[] nativeExpressionNames(long handle);

  /** FITC_FramePointsFromIbug68. */
  private static native int nativeFramePointsFromIbug68(float[] ibugPoints, float[] framePoints);

  /** FITC_ModelCopyCreate; the copy goes to created[0]. */
  private static native int nativeCopyCreate(byte[] temporaryDirectory, long[] created);

  /** FITC_ModelCopyAppend of bytes[0 .. length - 1]. */
  private static native int nativeCopyAppend(long copy, byte[] bytes, int length);

  /** FITC_ModelCopyPath, without its NUL; the status goes to status[0]. */
  private static native byte[] nativeCopyPath(long copy, int[] status);

  /** FITC_ModelCopyClose. */
  private static native void nativeCopyClose(long copy);

  /** FITC_DefaultModelPath, without its NUL; the status goes to status[0]. */
  private static native byte[] nativeDefaultModelPath(int[] status);

  /** FIT_StatusName. */
  private static native String nativeStatusName(int status);

  /** FIT_IsScaledOrthographic. */
  private static native boolean nativeIsScaledOrthographic(float fx, float fy, float cx, float cy);

  /** How many handles nativeOpen made that nativeClose has not released. */
  private static native int nativeLiveHandles();
}
