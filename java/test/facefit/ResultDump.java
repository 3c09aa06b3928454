package facefit;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.stream.Stream;

/**
 * Fits the frames make_test_inputs wrote and prints every number of every result, a line per
 * quantity, floats as the hex of their bits, for java/test/same_results_as_python.py to compare
 * with what the Python binding gives for the same frames:
 *
 * <pre>java -cp CLASSES facefit.ResultDump INPUTS [DEFAULT_MODEL]</pre>
 *
 * Each frame is fitted with face_model.bin, except one that has 68 points beside it
 * (NAME.ibug68), which is fitted from those, through the 68-point adapter, with DEFAULT_MODEL.
 * The frames of track.frames are followed by one tracker of face_model.bin, reset before each
 * frame after the first that started a track in the companion's run (track.steps).
 */
public final class ResultDump {
  private ResultDump() {}

  public static void main(String[] args) throws IOException {
    if (args.length != 1 && args.length != 2) {
      System.err.println("usage: ResultDump INPUT_DIRECTORY [DEFAULT_MODEL]");
      System.exit(2);
    }
    Path inputs = Paths.get(args[0]);
    List<String> names = new ArrayList<>();
    try (Stream<Path> files = Files.list(inputs)) {
      files.map(path -> path.getFileName().toString())
          .filter(file -> file.endsWith(".frame"))
          .sorted()
          .forEach(file -> names.add(file.substring(0, file.length() - ".frame".length())));
    }
    for (String name : names) {
      Path ibug68 = inputs.resolve(name + ".ibug68");
      boolean fromIbug68 = Files.exists(ibug68);
      if (fromIbug68 && args.length < 2) {
        continue;
      }
      String model = fromIbug68 ? args[1] : inputs.resolve("face_model.bin").toString();
      ByteBuffer record = littleEndian(Files.readAllBytes(inputs.resolve(name + ".frame")));
      float[] points = fromIbug68
          ? FaceFitter.framePointsFromIbug68(floats(littleEndian(Files.readAllBytes(ibug68)), 0, 136))
          : floats(record, 24, 244);
      try (FaceFitter fitter = new FaceFitter(model)) {
        print(name, fitter.fit(points, record.getFloat(8), record.getFloat(12),
            record.getFloat(16), record.getFloat(20)));
      }
    }
    printTrack(inputs);
  }

  private static void printTrack(Path inputs) throws IOException {
    byte[] frames = Files.readAllBytes(inputs.resolve("track.frames"));
    ByteBuffer steps = littleEndian(Files.readAllBytes(inputs.resolve("track.steps")));
    try (FaceTracker tracker = new FaceTracker(inputs.resolve("face_model.bin").toString())) {
      for (int i = 0; i < frames.length / 1656; ++i) {
        ByteBuffer record = littleEndian(Arrays.copyOfRange(frames, 1656 * i, 1656 * (i + 1)));
        if (i > 0 && steps.getInt(4 * (5 * i + 1)) != 0) {
          tracker.reset();
        }
        TrackedFit tracked = tracker.fit(floats(record, 24, 244), record.getFloat(8),
            record.getFloat(12), record.getFloat(16), record.getFloat(20));
        String name = String.format("track_%02d", i);
        print(name, tracked.fit());
        System.out.println(name + " step " + (tracked.trackStarted() ? 1 : 0) + " "
            + (tracked.poseFromPrevious() ? 1 : 0) + " " + tracked.identitySamples() + " "
            + (tracked.identityHeld() ? 1 : 0));
      }
    }
  }

  private static ByteBuffer littleEndian(byte[] bytes) {
    return ByteBuffer.wrap(bytes).order(ByteOrder.LITTLE_ENDIAN);
  }

  private static float[] floats(ByteBuffer buffer, int firstByte, int count) {
    float[] values = new float[count];
    for (int i = 0; i < count; ++i) {
      values[i] = buffer.getFloat(firstByte + 4 * i);
    }
    return values;
  }

  private static void print(String name, FitResult result) {
    System.out.println(name + " accepted " + (result.accepted() ? 1 : 0) + " camera "
        + (result.scaledOrthographic() ? "scaled-orthographic" : "pinhole"));
    System.out.println(name + " pose " + bits(result.pose()));
    System.out.println(name + " identity " + bits(result.identity()));
    System.out.println(name + " expression " + bits(result.expression()));
    if (result.accepted()) {
      System.out.println(name + " head_pose " + bits(new float[] {
          result.yawDegrees(), result.pitchDegrees(), result.rollDegrees()}));
      System.out.println(name + " landmarks " + bits(result.landmarks()));
      System.out.println(name + " rms " + bits(new float[] {result.reprojectionRmsPx()}));
    }
    System.out.println(name + " names " + String.join(",", result.expressionNames()));
  }

  private static String bits(float[] values) {
    StringBuilder text = new StringBuilder();
    for (float value : values) {
      text.append(text.length() == 0 ? "" : " ")
          .append(String.format("%08x", Float.floatToRawIntBits(value)));
    }
    return text.toString();
  }
}
