package facefit;

import androidx.annotation.NonNull;

/**
 * One frame of a {@link FaceTracker}'s track: its fit, with the report a {@link FaceFitter}'s fits
 * carry, and what the frame did to the track.
 */
public final class TrackedFit {
  private final FitResult fit;
  private final int[] verdict;

  // `verdict` as NativeHandles.fit fills it; this object owns the array.
  TrackedFit(FitResult fit, int[] verdict) {
    this.fit = fit;
    this.verdict = verdict;
  }

  /** The frame's fit; {@link FitResult#accepted()} is false for a frame that was not fitted. */
  @NonNull
  public FitResult fit() {
    return fit;
  }

  /** The frame started a track: the first after the tracker was made or reset. */
  public boolean trackStarted() {
    return verdict[NativeHandles.TRACK_STARTED] != 0;
  }

  /** The fit started from the previous frame's pose (false: from EPnP, as a new face). */
  public boolean poseFromPrevious() {
    return verdict[NativeHandles.POSE_FROM_PREVIOUS] != 0;
  }

  /** Fits averaged into the track's identity so far. */
  public int identitySamples() {
    return verdict[NativeHandles.IDENTITY_SAMPLES];
  }

  /**
   * The track's identity is held (from its 15th fit on): the frame's pose and expression were
   * fitted with it.
   */
  public boolean identityHeld() {
    return verdict[NativeHandles.IDENTITY_HELD] != 0;
  }
}
