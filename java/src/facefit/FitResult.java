package facefit;

import androidx.annotation.NonNull;
import androidx.annotation.Nullable;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The outputs of one fit: the head pose mapping model space to camera space, the 100 identity and
 * 48 expression coefficients, whether the library fitted the frame at all, and for a fitted frame
 * the head pose in degrees, the fitted landmarks in the image and their reprojection RMS.
 *
 * <p>A frame the library does not fit (face too small or too large, non-finite input, a fit that
 * did not stay finite) is answered with the identity pose and all-zero coefficients; {@link
 * #accepted()} is false for exactly that answer, and the report ({@link #yawDegrees()}, {@link
 * #landmarks()}, {@link #reprojectionRmsPx()}) is then NaN or null.
 *
 * <p>The report comes from libfacefit_companion.so, computed by the same C++ code as the facefit
 * command's figures and Python's, so the three agree to the bit.
 */
public final class FitResult {
  /** Fitted landmarks per result: 0..36 the face outline, 37..116 the inner landmarks. */
  public static final int LANDMARK_COUNT = 117;

  private final float[] outputs;
  private final boolean accepted;
  private final boolean scaledOrthographic;
  private final List<String> expressionNames;

  // `outputs` as NativeHandles.fit lays them out; this result owns the array.
  FitResult(float[] outputs, boolean accepted, boolean scaledOrthographic,
      List<String> expressionNames) {
    this.outputs = outputs;
    this.accepted = accepted;
    this.scaledOrthographic = scaledOrthographic;
    this.expressionNames = expressionNames;
  }

  private float[] part(int first, int count) {
    return Arrays.copyOfRange(outputs, first, first + count);
  }

  /** The 4x4 pose [R t; 0 0 0 1], 16 floats in column-major order (row r, column c at 4c + r). */
  @NonNull
  public float[] pose() {
    return part(NativeHandles.POSE_AT, 16);
  }

  /** Pose element at row r and column c, both 0..3. */
  public float pose(int row, int column) {
    if (row < 0 || row > 3 || column < 0 || column > 3) {
      throw new IndexOutOfBoundsException("pose(" + row + ", " + column + ")");
    }
    return outputs[NativeHandles.POSE_AT + 4 * column + row];
  }

  /** The rotation R, 9 floats in row-major order (row r, column c at 3r + c). */
  @NonNull
  public float[] rotation() {
    float[] rotation = new float[9];
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 3; ++column) {
        rotation[3 * row + column] = pose(row, column);
      }
    }
    return rotation;
  }

  /** The translation t (camera-space position of the model origin), 3 floats. */
  @NonNull
  public float[] translation() {
    return new float[] {pose(0, 3), pose(1, 3), pose(2, 3)};
  }

  /** The 100 identity coefficients. */
  @NonNull
  public float[] identity() {
    return part(NativeHandles.IDENTITY_AT, FaceFitter.IDENTITY_COUNT);
  }

  /** The 48 expression coefficients. */
  @NonNull
  public float[] expression() {
    return part(NativeHandles.EXPRESSION_AT, FaceFitter.EXPRESSION_COUNT);
  }

  /** False when the library reported the frame as not fitted. */
  public boolean accepted() {
    return accepted;
  }

  /** True when the intrinsics selected the scaled-orthographic camera (cx = cy = 0, fx = fy). */
  public boolean scaledOrthographic() {
    return scaledOrthographic;
  }

  /**
   * The head's turn in degrees relative to a frontal face, as `facefit fit` prints it: positive
   * turns the face toward the subject's left (the viewer's right). NaN when not accepted.
   */
  public float yawDegrees() {
    return outputs[NativeHandles.HEAD_POSE_AT];
  }

  /** The head's tilt in degrees: positive tilts the face down. NaN when not accepted. */
  public float pitchDegrees() {
    return outputs[NativeHandles.HEAD_POSE_AT + 1];
  }

  /**
   * The head's roll in degrees: positive tilts the top of the head toward the subject's right.
   * NaN when not accepted.
   */
  public float rollDegrees() {
    return outputs[NativeHandles.HEAD_POSE_AT + 2];
  }

  /**
   * The fitted model's 117 landmarks projected into the image through the frame's camera, as 234
   * floats x0, y0, x1, y1, ... in pixels, in landmark order (the outline re-chosen on the fitted
   * mesh as the fit does); null when not accepted.
   */
  @Nullable
  public float[] landmarks() {
    return accepted ? part(NativeHandles.LANDMARKS_AT, 2 * LANDMARK_COUNT) : null;
  }

  /**
   * sqrt(mean over the landmarks the fit used (the 117 less any point taken as missing) of the
   * squared distance between fitted and detected position), pixels; NaN when not accepted.
   */
  public float reprojectionRmsPx() {
    return outputs[NativeHandles.RMS_AT];
  }

  /**
   * The model's name of each expression coefficient, in the order of {@link #expression()}: the
   * names the model file gives them ("jawOpen", "eyeBlinkLeft", ...), "expression_<j>" for a
   * column it does not name. Unmodifiable.
   */
  @NonNull
  public List<String> expressionNames() {
    return expressionNames;
  }

  /**
   * The expression coefficients by name, in column order, as `facefit fit` prints them.
   * Unmodifiable.
   */
  @NonNull
  public Map<String, Float> expressions() {
    Map<String, Float> named = new LinkedHashMap<>();
    for (int j = 0; j < expressionNames.size(); ++j) {
      named.put(expressionNames.get(j), outputs[NativeHandles.EXPRESSION_AT + j]);
    }
    return Collections.unmodifiableMap(named);
  }
}
