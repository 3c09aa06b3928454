package facefit;

/**
 * The outputs of one fit: the head pose mapping model space to camera space, the 100 identity
 * and 48 expression coefficients, and whether the library fitted the frame at all.
 *
 * <p>A frame the library does not fit (face too small or too large, non-finite input, a fit that
 * did not stay finite) is answered with the identity pose and all-zero coefficients; {@link
 * #accepted()} is false for exactly that answer.
 */
public final class FitResult {
  private final float[] pose;
  private final float[] identity;
  private final float[] expression;
  private final boolean accepted;
  private final boolean scaledOrthographic;

  FitResult(
      float[] pose,
      float[] identity,
      float[] expression,
      boolean accepted,
      boolean scaledOrthographic) {
    this.pose = pose;
    this.identity = identity;
    this.expression = expression;
    this.accepted = accepted;
    this.scaledOrthographic = scaledOrthographic;
  }

  /** The 4x4 pose [R t; 0 0 0 1], 16 floats in column-major order (row r, column c at 4c + r). */
  public float[] pose() {
    return pose.clone();
  }

  /** Pose element at row r and column c, both 0..3. */
  public float pose(int row, int column) {
    if (row < 0 || row > 3 || column < 0 || column > 3) {
      throw new IndexOutOfBoundsException("pose(" + row + ", " + column + ")");
    }
    return pose[4 * column + row];
  }

  /** The rotation R, 9 floats in row-major order (row r, column c at 3r + c). */
  public float[] rotation() {
    float[] rotation = new float[9];
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 3; ++column) {
        rotation[3 * row + column] = pose[4 * column + row];
      }
    }
    return rotation;
  }

  /** The translation t (camera-space position of the model origin), 3 floats. */
  public float[] translation() {
    return new float[] {pose[12], pose[13], pose[14]};
  }

  /** The 100 identity coefficients. */
  public float[] identity() {
    return identity.clone();
  }

  /** The 48 expression coefficients. */
  public float[] expression() {
    return expression.clone();
  }

  /** False when the library reported the frame as not fitted. */
  public boolean accepted() {
    return accepted;
  }

  /** True when the intrinsics selected the scaled-orthographic camera (cx = cy = 0, fx = fy). */
  public boolean scaledOrthographic() {
    return scaledOrthographic;
  }
}
