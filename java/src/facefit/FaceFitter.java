package facefit;

import androidx.annotation.NonNull;
import androidx.annotation.Nullable;
import java.io.IOException;
import java.io.InputStream;
import java.util.List;

/**
 * A face model loaded into libfacefit, fitting one frame of 122 detected face points per call.
 *
 * <pre>
 * try (FaceFitter fitter = new FaceFitter(modelPath)) {
 *   FitResult result = fitter.fit(points, fx, fy, cx, cy);
 * }
 * </pre>
 *
 * <p>The model is read once, when the fitter is made, from a file path or from a stream (an
 * Android asset: {@link #create(InputStream)}); the fitter holds it twice, once in the library
 * and once in the companion library, which reports on each fit. Close the fitter when done: it
 * holds the whole model in native memory, which the garbage collector does not see. A fitter that
 * is dropped without {@link #close()} is released as a safety net, by a daemon thread, as soon as
 * the garbage collector has found it unreachable; and since the collector runs when Java memory
 * runs short, not native memory, every 64 MiB of models loaded by fitters and trackers not yet
 * released ask it for a collection. Calls on one fitter are serialised (the library allows one
 * thread per fitter at a time); distinct fitters run in parallel. Needs libfacefit_jni.so,
 * libfacefit.so and libfacefit_companion.so on the library path.
 */
public final class FaceFitter implements AutoCloseable {
  /** Detected face points per frame. */
  public static final int POINT_COUNT = 122;
  /** Points per frame of a 68-point detector (the ibug layout). */
  public static final int IBUG_POINT_COUNT = 68;
  /** Identity coefficients per fit. */
  public static final int IDENTITY_COUNT = 100;
  /** Expression coefficients per fit. */
  public static final int EXPRESSION_COUNT = 48;

  @Nullable private final String modelPath;
  private final NativeHandles handles;

  /**
   * Loads the model file at {@code modelPath}.
   *
   * @throws NullPointerException if modelPath is null
   * @throws IllegalArgumentException if modelPath contains a NUL character
   * @throws FacefitException with {@link FacefitException#CANNOT_OPEN} for a file that cannot be
   *     opened, {@link FacefitException#INVALID_MODEL} for one that is not a usable face model, or
   *     {@link FacefitException#OUT_OF_MEMORY}
   */
  public FaceFitter(@NonNull String modelPath) {
    this.handles = NativeHandles.open(this, NativeHandles.FITTER, modelPath);
    this.modelPath = modelPath;
  }

  private FaceFitter(InputStream model) throws IOException {
    this.handles = NativeHandles.open(this, NativeHandles.FITTER, model);
    this.modelPath = null;
  }

  /**
   * Loads the model file that {@code model} yields, read to its end (the caller closes the
   * stream). Made for Android assets: {@code FaceFitter.create(context.getAssets().open(name))}.
   * The bytes go into an anonymous in-memory file, or where the system has none into an
   * owner-only temporary file in {@code java.io.tmpdir} (the app's cache directory on Android)
   * that is removed again as soon as it is made; the library reads the model from it once, and
   * nothing is left behind. Fits exactly as a fitter of the same file's path.
   *
   * @throws NullPointerException if model is null
   * @throws IOException if reading the stream fails
   * @throws FacefitException as {@link #FaceFitter(String)}, and with {@link
   *     FacefitException#CANNOT_OPEN} when no copy of the bytes can be made (a full disk)
   */
  @NonNull
  public static FaceFitter create(@NonNull InputStream model) throws IOException {
    return new FaceFitter(model);
  }

  /**
   * Fits the model to one frame.
   *
   * @param points the 122 detected points as 244 floats x0, y0, x1, y1, ... in pixels; a point
   *     the detector did not find may be given as (0, 0), and the fit goes on without it
   * @param fx focal length in x, pixels
   * @param fy focal length in y, pixels
   * @param cx principal point x, pixels; cx = cy = 0 with fx == fy selects the scaled-orthographic
   *     camera (points then relative to the image centre, fx pixels per model unit)
   * @param cy principal point y, pixels
   * @return the fitted pose, coefficients and report; {@link FitResult#accepted()} is false for a
   *     frame the library did not fit
   * @throws NullPointerException if points is null
   * @throws IllegalArgumentException if points does not hold exactly 244 floats
   * @throws IllegalStateException if the fitter is closed
   * @throws FacefitException for a status other than success (out of memory)
   */
  @NonNull
  public FitResult fit(@NonNull float[] points, float fx, float fy, float cx, float cy) {
    NativeHandles.checkPoints(points);
    return handles.fit(this, points, fx, fy, cx, cy, new int[NativeHandles.VERDICTS]);
  }

  /**
   * The 122 frame points (244 floats, pixels) built from 68 detected points in ibug order (136
   * floats: ibug point k + 1 at 2k, 2k + 1), by the same table of constructions the model
   * importer applies on the mesh. The five points the fit does not read are 0.
   *
   * @throws NullPointerException if ibugPoints is null
   * @throws IllegalArgumentException if ibugPoints does not hold exactly 136 floats
   */
  @NonNull
  public static float[] framePointsFromIbug68(@NonNull float[] ibugPoints) {
    return NativeHandles.framePointsFromIbug68(ibugPoints);
  }

  /**
   * The default model (the public Surrey Face Model as facefit's build converts it) found by the
   * facefit command's rule from the companion library's file: beside it, in share/facefit/ of
   * the tree it is installed in, or in its build tree. An Android app has none; it ships its model
   * as an asset.
   *
   * @throws FacefitException with {@link FacefitException#CANNOT_OPEN} when there is none
   */
  @NonNull
  public static String defaultModelPath() {
    String path = NativeHandles.defaultModelPath();
    if (path == null) {
      throw new FacefitException(FacefitException.CANNOT_OPEN,
          "no default model beside the facefit libraries, in <prefix>/share/facefit or in their"
              + " build tree");
    }
    return path;
  }

  /**
   * The model's name of each expression coefficient ("jawOpen", ...; "expression_<j>" for a
   * column the model file does not name), as {@link FitResult#expressionNames()} gives them.
   * Unmodifiable; still there after close.
   */
  @NonNull
  public List<String> expressionNames() {
    return handles.expressionNames();
  }

  /** True when these intrinsics select the scaled-orthographic camera: cx = cy = 0, fx == fy. */
  public static boolean isScaledOrthographic(float fx, float fy, float cx, float cy) {
    return NativeHandles.isScaledOrthographic(fx, fy, cx, cy);
  }

  /** True once {@link #close()} has run. */
  public boolean isClosed() {
    return handles.isReleased();
  }

  /** The path the model was loaded from; null for a fitter made from a stream. */
  @Nullable
  public String getModelPath() {
    return modelPath;
  }

  /** Releases the native fitter and its model. Closing again does nothing. */
  @Override
  public void close() {
    handles.release();
  }
}
