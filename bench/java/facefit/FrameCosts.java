package facefit;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * The desktop JVM's cost per frame of FaceFitter.fit and FaceTracker.fit, for
 * bench/binding_frame_costs.py, which writes the frames and compiles and runs this:
 *
 * <pre>java -cp facefit.jar:CLASSES facefit.FrameCosts MODEL FRAMES REPEATS</pre>
 *
 * FRAMES holds 248 little-endian floats a frame: fx, fy, cx, cy and the 122 points. The frames are
 * first fitted once each by both (the JIT compiles the binding's code), then each route is timed
 * REPEATS times over all frames, alternated; prints the best of each in milliseconds per frame of
 * the main thread's processor time (the compiler's and the collector's threads are not counted),
 * as "java fit MS ..." and "java tracker MS ...".
 */
public final class FrameCosts {
  private static final int FRAME_FLOATS = 4 + 244;

  private FrameCosts() {}

  public static void main(String[] args) throws IOException {
    String model = args[0];
    ByteBuffer bytes =
        ByteBuffer.wrap(Files.readAllBytes(Paths.get(args[1]))).order(ByteOrder.LITTLE_ENDIAN);
    int repeats = Integer.parseInt(args[2]);
    int count = bytes.capacity() / (4 * FRAME_FLOATS);
    float[][] points = new float[count][244];
    float[][] cameras = new float[count][4];
    for (int i = 0; i < count; ++i) {
      for (int k = 0; k < 4; ++k) {
        cameras[i][k] = bytes.getFloat(4 * (FRAME_FLOATS * i + k));
      }
      for (int k = 0; k < 244; ++k) {
        points[i][k] = bytes.getFloat(4 * (FRAME_FLOATS * i + 4 + k));
      }
    }
    ThreadMXBean threads = ManagementFactory.getThreadMXBean();
    try (FaceFitter fitter = new FaceFitter(model); FaceTracker tracker = new FaceTracker(model)) {
      double bestFit = Double.MAX_VALUE;
      double bestTrack = Double.MAX_VALUE;
      int accepted = 0;
      int held = 0;
      for (int round = 0; round <= repeats; ++round) {
        long start = threads.getCurrentThreadCpuTime();
        for (int i = 0; i < count; ++i) {
          if (fitter.fit(points[i], cameras[i][0], cameras[i][1], cameras[i][2], cameras[i][3])
                  .accepted()) {
            ++accepted;
          }
        }
        long fitted = threads.getCurrentThreadCpuTime();
        tracker.reset();
        for (int i = 0; i < count; ++i) {
          if (tracker.fit(points[i], cameras[i][0], cameras[i][1], cameras[i][2], cameras[i][3])
                  .identityHeld()) {
            ++held;
          }
        }
        long tracked = threads.getCurrentThreadCpuTime();
        if (round > 0) { // round 0 warms up
          bestFit = Math.min(bestFit, (fitted - start) / 1e6 / count);
          bestTrack = Math.min(bestTrack, (tracked - fitted) / 1e6 / count);
        }
      }
      System.out.printf("java fit %.4f ms per frame (%d of %d fitted)%n", bestFit,
          accepted / (repeats + 1), count);
      System.out.printf("java tracker %.4f ms per frame (identity held on %d of %d)%n", bestTrack,
          held / (repeats + 1), count);
    }
  }
}
