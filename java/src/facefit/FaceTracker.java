package facefit;

import androidx.annotation.NonNull;
import androidx.annotation.Nullable;
import java.io.IOException;
import java.io.InputStream;
import java.util.List;

/**
 * One face followed through the frames of a video or a live camera, by the companion library's
 * tracking fitter.
 *
 * <pre>
 * try (FaceTracker tracker = new FaceTracker(modelPath)) {
 *   for (float[] points : frames) {               // 244 floats per frame
 *     TrackedFit tracked = tracker.fit(points, fx, fy, cx, cy);
 *     if (tracked.fit().accepted()) render(tracked.fit().pose(), tracked.fit().expression());
 *   }
 * }
 * </pre>
 *
 * <p>Within a track the face keeps its identity: the mean of the identities of the track's first
 * 15 fits, each fitted as {@link FaceFitter#fit} would, then held and updated only slowly (one
 * more such fit every 5th frame); every frame's pose and expression are fitted with it from the
 * previous frame's pose, which EPnP replaces after a frame that was not fitted. Steadier than
 * fitting each frame on its own and a fraction of the work once the identity is held. Call {@link
 * #reset()} at a cut or when another face takes over: the next frame starts a new track. The
 * results carry the same report as a fitter's (head pose, landmarks, RMS, expression names) and
 * are the companion's to the bit, as Python's Tracker's are.
 *
 * <p>The model is read once, from a path or a stream ({@link #create(InputStream)}), and held
 * once. Close the tracker when done; one dropped without close() is released as a {@link
 * FaceFitter} is. Calls on one tracker are serialised; a track is one sequence of frames, so give
 * each camera or video its own tracker.
 */
public final class FaceTracker implements AutoCloseable {
  @Nullable private final String modelPath;
  private final NativeHandles handles;

  /**
   * A tracker of the model file at {@code modelPath}.
   *
   * @throws NullPointerException if modelPath is null
   * @throws IllegalArgumentException if modelPath contains a NUL character
   * @throws FacefitException as {@link FaceFitter#FaceFitter(String)}
   */
  public FaceTracker(@NonNull String modelPath) {
    this.handles = NativeHandles.open(this, NativeHandles.TRACKER, modelPath);
    this.modelPath = modelPath;
  }

  private FaceTracker(InputStream model) throws IOException {
    this.handles = NativeHandles.open(this, NativeHandles.TRACKER, model);
    this.modelPath = null;
  }

  /**
   * A tracker of the model file that {@code model} yields, read to its end as {@link
   * FaceFitter#create(InputStream)} reads it (the caller closes the stream).
   *
   * @throws NullPointerException if model is null
   * @throws IOException if reading the stream fails
   * @throws FacefitException as {@link FaceFitter#create(InputStream)}
   */
  @NonNull
  public static FaceTracker create(@NonNull InputStream model) throws IOException {
    return new FaceTracker(model);
  }

  /**
   * Fits the next frame of the track, with the arguments of {@link FaceFitter#fit}.
   *
   * @throws NullPointerException if points is null
   * @throws IllegalArgumentException if points does not hold exactly 244 floats
   * @throws IllegalStateException if the tracker is closed
   * @throws FacefitException for a status other than success (out of memory; the track then
   *     ends)
   */
  @NonNull
  public TrackedFit fit(@NonNull float[] points, float fx, float fy, float cx, float cy) {
    NativeHandles.checkPoints(points);
    int[] verdict = new int[NativeHandles.VERDICTS];
    FitResult fit = handles.fit(this, points, fx, fy, cx, cy, verdict);
    return new TrackedFit(fit, verdict);
  }

  /**
   * Ends the track: the next frame starts a new one, its identity estimated anew.
   *
   * @throws IllegalStateException if the tracker is closed
   */
  public void reset() {
    handles.reset();
  }

  /** The model's name of each expression coefficient, as {@link FaceFitter#expressionNames()}. */
  @NonNull
  public List<String> expressionNames() {
    return handles.expressionNames();
  }

  /** True once {@link #close()} has run. */
  public boolean isClosed() {
    return handles.isReleased();
  }

  /** The path the model was loaded from; null for a tracker made from a stream. */
  @Nullable
  public String getModelPath() {
    return modelPath;
  }

  /** Releases the native tracker and its model. Closing again does nothing. */
  @Override
  public void close() {
    handles.release();
  }
}
