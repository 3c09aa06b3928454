package facefit;

import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

/**
 * Tests of the Java binding against the C interface, run as a plain main:
 *
 * <pre>java -ea -Djava.library.path=BUILD -cp CLASSES facefit.FaceFitterTest INPUTS [DEFAULT_MODEL]</pre>
 *
 * INPUTS is the directory make_test_inputs wrote: face_model.bin and FitFrame records holding the
 * inputs and the outputs FIT_SingleRGB gave for them, each with the companion's report on it,
 * and, when DEFAULT_MODEL is given, 68-point frames of that model. Exits with status 1 when any
 * check fails.
 */
public final class FaceFitterTest {
  private static final int FRAME_BYTES = 1656;
  private static final int POINTS_AT = 6;
  private static final int POSE_AT = 250;
  private static final int IDENTITY_AT = 266;
  private static final int EXPRESSION_AT = 366;
  private static final int LANDMARK_FLOATS = 2 * FitResult.LANDMARK_COUNT;
  // The 68-point frames and the yaw each face was turned by.
  private static final String[] IBUG68_FRAMES = {"turned_left", "tilted_right"};
  private static final float[] IBUG68_YAW_DEGREES = {20, -15};

  private final Path inputs;
  private final String modelPath;
  private final String defaultModel; // null without the importer
  private final List<String> failures = new ArrayList<>();
  private int checks;

  private FaceFitterTest(Path inputs, String defaultModel) {
    this.inputs = inputs;
    this.modelPath = inputs.resolve("face_model.bin").toString();
    this.defaultModel = defaultModel;
  }

  public static void main(String[] args) throws Exception {
    if (args.length != 1 && args.length != 2) {
      System.err.println("usage: FaceFitterTest INPUT_DIRECTORY [DEFAULT_MODEL]");
      System.exit(2);
    }
    FaceFitterTest test = new FaceFitterTest(Paths.get(args[0]), args.length == 2 ? args[1] : null);
    test.run();
    for (String failure : test.failures) {
      System.err.println("FAILED: " + failure);
    }
    System.out.println(test.checks + " checks, " + test.failures.size() + " failed");
    System.exit(test.failures.isEmpty() ? 0 : 1);
  }

  private void run() throws Exception {
    sameNumbersAsTheCInterface("pinhole", modelPath, true, false);
    sameNumbersAsTheCInterface("orthographic", modelPath, true, true);
    sameNumbersAsTheCInterface("rejected", modelPath, false, false);
    sameNumbersAsTheCInterface("missing", modelPath, true, false);
    if (defaultModel != null) {
      for (int i = 0; i < IBUG68_FRAMES.length; ++i) {
        ibug68PointsBecomeTheCompanionsFramePoints(IBUG68_FRAMES[i], IBUG68_YAW_DEGREES[i]);
        sameNumbersAsTheCInterface(IBUG68_FRAMES[i], defaultModel, true, false);
      }
      check(FaceFitter.defaultModelPath().equals(defaultModel),
          "defaultModelPath() is " + FaceFitter.defaultModelPath());
    }
    poseAccessorsAgreeWithTheColumnMajorArray();
    badArgumentsThrowJavaExceptions();
    nativeEntryPointsRefuseBadArguments();
    statusesBecomeFacefitExceptions();
    theTrackerFollowsTheCompanionsTrack();
    trackersAreClosedAndRefuseAsFittersDo();
    aFitterFromAStreamFitsAsFromItsPathAndLeavesNothing();
    failedStreamsLeaveNothingOpen();
    closeIsIdempotentAndFitAfterCloseThrows();
    droppedFittersAreReleasedAndReachableOnesKept();
    droppedFittersAskForACollectionAsTheirModelsGrow();
  }

  // ---------------------------------------------------------------------------------------------

  private static float[] floats(ByteBuffer record, int first, int count) {
    float[] values = new float[count];
    for (int i = 0; i < count; ++i) {
      values[i] = record.getFloat(4 * (first + i));
    }
    return values;
  }

  private ByteBuffer readFloats(String file, int bytes) throws IOException {
    byte[] content = Files.readAllBytes(inputs.resolve(file));
    check(content.length == bytes, file + " holds " + content.length + " bytes");
    return ByteBuffer.wrap(content).order(ByteOrder.LITTLE_ENDIAN);
  }

  private ByteBuffer readFrame(String name) throws IOException {
    return readFloats(name + ".frame", FRAME_BYTES);
  }

  private ByteBuffer readReport(String name) throws IOException {
    return readFloats(name + ".report", 4 * (3 + LANDMARK_FLOATS + 1));
  }

  private void sameBits(float[] actual, float[] expected, String what) {
    boolean same = actual.length == expected.length;
    for (int i = 0; same && i < actual.length; ++i) {
      same = Float.floatToRawIntBits(actual[i]) == Float.floatToRawIntBits(expected[i]);
    }
    check(same, what + ": " + Arrays.toString(actual) + " != " + Arrays.toString(expected));
  }

  private static FitResult fitFrame(FaceFitter fitter, ByteBuffer record) {
    return fitter.fit(floats(record, POINTS_AT, 244), record.getFloat(8), record.getFloat(12),
        record.getFloat(16), record.getFloat(20));
  }

  // Every number of a result against what FIT_SingleRGB and the companion's report gave.
  private void sameNumbersAsTheCInterface(
      String name, String model, boolean accepted, boolean orthographic) throws IOException {
    ByteBuffer record = readFrame(name);
    try (FaceFitter fitter = new FaceFitter(model)) {
      FitResult result = fitFrame(fitter, record);
      sameAsTheCInterface(result, name);
      List<String> names = Files.readAllLines(
          inputs.resolve((model.equals(modelPath) ? "face_model" : "default_model") + ".names"));
      check(result.expressionNames().equals(names) && fitter.expressionNames().equals(names),
          name + ": expression names " + result.expressionNames() + " != " + names);
      float[] expression = result.expression();
      int column = 0;
      for (Map.Entry<String, Float> named : result.expressions().entrySet()) {
        check(named.getKey().equals(names.get(column))
                && named.getValue() == expression[column],
            name + ": expressions() at " + column + " is " + named);
        ++column;
      }
      check(column == FaceFitter.EXPRESSION_COUNT, name + ": expressions() holds " + column);
      check(result.accepted() == accepted, name + ": accepted() is " + result.accepted());
      check(result.scaledOrthographic() == orthographic,
          name + ": scaledOrthographic() is " + result.scaledOrthographic());
      if (!accepted) {
        sameBits(result.pose(),
            new float[] {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, name + " identity pose");
        check(Float.isNaN(result.yawDegrees()) && Float.isNaN(result.pitchDegrees())
                && Float.isNaN(result.rollDegrees()) && Float.isNaN(result.reprojectionRmsPx())
                && result.landmarks() == null,
            name + ": a frame not fitted has no report");
      }
    }
  }

  private void sameAsTheCInterface(FitResult result, String name) throws IOException {
    sameAsTheCInterface(result, readFrame(name), readReport(name), name);
  }

  private void sameAsTheCInterface(
      FitResult result, ByteBuffer record, ByteBuffer report, String name) {
    sameBits(result.pose(), floats(record, POSE_AT, 16), name + " pose");
    sameBits(result.identity(), floats(record, IDENTITY_AT, 100), name + " identity");
    sameBits(result.expression(), floats(record, EXPRESSION_AT, 48), name + " expression");
    sameBits(new float[] {result.yawDegrees(), result.pitchDegrees(), result.rollDegrees()},
        floats(report, 0, 3), name + " yaw, pitch, roll");
    if (result.accepted()) {
      sameBits(result.landmarks(), floats(report, 3, LANDMARK_FLOATS), name + " landmarks");
    }
    sameBits(new float[] {result.reprojectionRmsPx()}, floats(report, 3 + LANDMARK_FLOATS, 1),
        name + " RMS");
  }

  private void ibug68PointsBecomeTheCompanionsFramePoints(String name, float yawDegrees)
      throws IOException {
    float[] ibug = floats(readFloats(name + ".ibug68", 4 * 136), 0, 136);
    sameBits(FaceFitter.framePointsFromIbug68(ibug), floats(readFrame(name), POINTS_AT, 244),
        name + " frame points from its 68 points");
    // The fit of these points finds the turned face: the report says by how much.
    try (FaceFitter fitter = new FaceFitter(defaultModel)) {
      FitResult result = fitter.fit(FaceFitter.framePointsFromIbug68(ibug), 640, 640, 320, 240);
      check(result.accepted() && Math.abs(result.yawDegrees() - yawDegrees) < 3
              && result.reprojectionRmsPx() < 5,
          name + ": yaw " + result.yawDegrees() + " (turned by " + yawDegrees + "), RMS "
              + result.reprojectionRmsPx());
    }
  }

  private void poseAccessorsAgreeWithTheColumnMajorArray() throws IOException {
    ByteBuffer record = readFrame("pinhole");
    try (FaceFitter fitter = new FaceFitter(modelPath)) {
      FitResult result = fitter.fit(floats(record, POINTS_AT, 244), record.getFloat(8),
          record.getFloat(12), record.getFloat(16), record.getFloat(20));
      float[] pose = result.pose();
      float[] rotation = result.rotation();
      float[] translation = result.translation();
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
          check(result.pose(r, c) == pose[4 * c + r], "pose(" + r + ", " + c + ")");
          if (r < 3 && c < 3) {
            check(rotation[3 * r + c] == pose[4 * c + r], "rotation " + r + ", " + c);
          }
        }
      }
      check(translation[2] == result.pose(2, 3) && translation[2] > 1.0f,
          "translation is column 3 and the face lies in front of the camera: "
              + Arrays.toString(translation));
      check(result.pose(3, 0) == 0 && result.pose(3, 1) == 0 && result.pose(3, 2) == 0
              && result.pose(3, 3) == 1,
          "last pose row is 0 0 0 1");
      // The arrays handed out are copies: changing one leaves the result as it was.
      pose[0] = 42.0f;
      check(result.pose()[0] != 42.0f, "pose() returns a copy");
      expectThrows(IndexOutOfBoundsException.class, () -> result.pose(4, 0), "pose(4, 0)");
    }
  }

  private void badArgumentsThrowJavaExceptions() {
    try (FaceFitter fitter = new FaceFitter(modelPath)) {
      expectThrows(NullPointerException.class, () -> fitter.fit(null, 1, 1, 1, 1), "null points");
      for (int length : new int[] {0, 243, 245, 122}) {
        expectThrows(IllegalArgumentException.class,
            () -> fitter.fit(new float[length], 1, 1, 1, 1), length + " point floats");
      }
      // The fitter still works after refusing bad input.
      check(!fitter.fit(new float[244], 500, 500, 320, 240).accepted(), "all-zero frame");
    }
    expectThrows(NullPointerException.class, () -> FaceFitter.framePointsFromIbug68(null),
        "null 68 points");
    for (int length : new int[] {0, 68, 135, 137, 244}) {
      expectThrows(IllegalArgumentException.class,
          () -> FaceFitter.framePointsFromIbug68(new float[length]), length + " 68-point floats");
    }
    expectThrows(NullPointerException.class, () -> new FaceFitter(null), "null model path");
    expectThrows(NullPointerException.class, () -> FaceFitter.create(null), "null model stream");
    expectThrows(IllegalArgumentException.class, () -> new FaceFitter("model\0.bin"),
        "model path with NUL");
  }

  // The native methods check their arguments themselves too: called directly (as a caller that
  // bypassed the Java checks would), they throw instead of crashing.
  private void nativeEntryPointsRefuseBadArguments() throws Exception {
    Method open = nativeMethod("nativeOpen", byte[].class, int.class, long[].class);
    Method close = nativeMethod("nativeClose", long.class);
    Method fit = nativeMethod("nativeFit", Object.class, long.class, float[].class, float.class,
        float.class, float.class, float.class, float[].class, int[].class);
    Method reset = nativeMethod("nativeReset", long.class);
    Method ibug68 = nativeMethod("nativeFramePointsFromIbug68", float[].class, float[].class);
    Method copyCreate = nativeMethod("nativeCopyCreate", byte[].class, long[].class);
    Method copyAppend = nativeMethod("nativeCopyAppend", long.class, byte[].class, int.class);
    Method copyPath = nativeMethod("nativeCopyPath", long.class, int[].class);
    byte[] path = (modelPath + "\0").getBytes("UTF-8");
    float[] outputs = new float[NativeHandles.OUTPUT_FLOATS];
    int[] verdict = new int[NativeHandles.VERDICTS];
    expectNativeThrows(NullPointerException.class, open, "null path", null, 0, new long[1]);
    expectNativeThrows(NullPointerException.class, open, "null handle slot", path, 0, null);
    expectNativeThrows(IllegalArgumentException.class, open, "path without NUL",
        modelPath.getBytes("UTF-8"), 0, new long[1]);
    expectNativeThrows(IllegalArgumentException.class, open, "empty path", new byte[0], 0,
        new long[1]);
    expectNativeThrows(IllegalArgumentException.class, open, "two-long slot", path, 0,
        new long[2]);
    expectNativeThrows(IllegalArgumentException.class, open, "unknown kind", path, 7,
        new long[1]);
    expectNativeThrows(IllegalStateException.class, fit, "handle 0", this, 0L, new float[244],
        1f, 1f, 1f, 1f, outputs, verdict);
    expectNativeThrows(IllegalStateException.class, reset, "reset of handle 0", 0L);
    expectNativeThrows(NullPointerException.class, ibug68, "null 68 points", null,
        new float[244]);
    expectNativeThrows(IllegalArgumentException.class, ibug68, "short frame points",
        new float[136], new float[243]);
    expectNativeThrows(NullPointerException.class, copyCreate, "null directory", null,
        new long[1]);
    expectNativeThrows(IllegalStateException.class, copyAppend, "closed copy", 0L, new byte[1],
        1);
    expectNativeThrows(IllegalStateException.class, copyPath, "closed copy's path", 0L,
        new int[1]);

    long[] created = new long[1];
    check((Integer) open.invoke(null, path, NativeHandles.FITTER, created) == 0 && created[0] != 0,
        "native open");
    long[] copy = new long[1];
    check((Integer) copyCreate.invoke(null, "/tmp\0".getBytes("UTF-8"), copy) == 0,
        "native copy");
    try {
      long handle = created[0];
      expectNativeThrows(NullPointerException.class, fit, "null points", this, handle, null, 1f,
          1f, 1f, 1f, outputs, verdict);
      expectNativeThrows(IllegalArgumentException.class, fit, "short points", this, handle,
          new float[10], 1f, 1f, 1f, 1f, outputs, verdict);
      expectNativeThrows(NullPointerException.class, fit, "null outputs", this, handle,
          new float[244], 1f, 1f, 1f, 1f, null, verdict);
      expectNativeThrows(IllegalArgumentException.class, fit, "short outputs", this, handle,
          new float[244], 1f, 1f, 1f, 1f, new float[164], verdict);
      expectNativeThrows(NullPointerException.class, fit, "null verdict", this, handle,
          new float[244], 1f, 1f, 1f, 1f, outputs, null);
      expectNativeThrows(IllegalArgumentException.class, fit, "short verdict", this, handle,
          new float[244], 1f, 1f, 1f, 1f, outputs, new int[2]);
      expectNativeThrows(IllegalStateException.class, reset, "reset of a fitter", handle);
      expectNativeThrows(NullPointerException.class, copyAppend, "null bytes", copy[0], null, 0);
      expectNativeThrows(IllegalArgumentException.class, copyAppend, "length past the array",
          copy[0], new byte[4], 5);
      expectNativeThrows(IllegalArgumentException.class, copyAppend, "negative length", copy[0],
          new byte[4], -1);
      expectNativeThrows(IllegalArgumentException.class, copyPath, "two-int status", copy[0],
          new int[2]);
    } finally {
      close.invoke(null, created[0]);
      nativeMethod("nativeCopyClose", long.class).invoke(null, copy[0]);
    }
  }

  private static Method nativeMethod(String name, Class<?>... parameters) throws Exception {
    Method method = NativeHandles.class.getDeclaredMethod(name, parameters);
    method.setAccessible(true);
    return method;
  }

  private void statusesBecomeFacefitExceptions() throws IOException {
    Path directory = Files.createTempDirectory("facefit-java-test");
    try {
      Path missing = directory.resolve("missing.bin");
      Path garbage = directory.resolve("garbage.bin");
      Files.write(garbage, new byte[10]);
      Path formatOne = directory.resolve("format1.bin");
      byte[] format = new byte[52];
      format[0] = 1;
      Files.write(formatOne, format);
      Path minimal = directory.resolve("minimal.bin");  // well formed, but nothing to fit with
      byte[] bytes = new byte[52];
      ByteBuffer.wrap(bytes).order(ByteOrder.LITTLE_ENDIAN).putInt(4, 1);
      Files.write(minimal, bytes);

      expectStatus(missing, FacefitException.CANNOT_OPEN, "FIT_ERROR_CANNOT_OPEN");
      expectStatus(garbage, FacefitException.INVALID_MODEL, "FIT_ERROR_INVALID_MODEL");
      expectStatus(formatOne, FacefitException.INVALID_MODEL, "FIT_ERROR_INVALID_MODEL");
      expectStatus(minimal, FacefitException.INVALID_MODEL, "FIT_ERROR_INVALID_MODEL");
      check(FacefitException.statusName(99).equals("FIT_UNKNOWN_STATUS"),
          "status 99 is " + FacefitException.statusName(99));
    } finally {
      for (String name : new String[] {"garbage.bin", "format1.bin", "minimal.bin"}) {
        Files.deleteIfExists(directory.resolve(name));
      }
      Files.deleteIfExists(directory);
    }
  }

  private void expectStatus(Path model, int status, String name) {
    try {
      new FaceFitter(model.toString()).close();
      check(false, model + ": no exception");
    } catch (FacefitException error) {
      check(error.getStatus() == status, model + ": status " + error.getStatus());
      check(error.getMessage().contains(name) && error.getMessage().contains(model.toString()),
          model + ": message " + error.getMessage());
    }
  }

  // The companion's tracker followed a turning face through a refused frame and a reset: the Java
  // tracker gives every frame's numbers and steps to the bit, resetting where that track started
  // anew.
  private void theTrackerFollowsTheCompanionsTrack() throws IOException {
    byte[] frames = Files.readAllBytes(inputs.resolve("track.frames"));
    int count = frames.length / FRAME_BYTES;
    ByteBuffer steps = readFloats("track.steps", 4 * 5 * count);
    ByteBuffer reports = readFloats("track.reports", 4 * (3 + LANDMARK_FLOATS + 1) * count);
    int starts = 0;
    int refused = 0;
    int held = 0;
    try (FaceTracker tracker = new FaceTracker(modelPath)) {
      check(tracker.expressionNames().size() == FaceFitter.EXPRESSION_COUNT, "tracker's names");
      for (int i = 0; i < count; ++i) {
        String name = "track frame " + i;
        ByteBuffer record = slice(frames, i * FRAME_BYTES, FRAME_BYTES);
        ByteBuffer report = slice(reports.array(), 4 * (3 + LANDMARK_FLOATS + 1) * i,
            4 * (3 + LANDMARK_FLOATS + 1));
        int[] step = new int[5];
        for (int k = 0; k < 5; ++k) {
          step[k] = steps.getInt(4 * (5 * i + k));
        }
        if (i > 0 && step[1] != 0) {
          tracker.reset();
        }
        TrackedFit tracked = tracker.fit(floats(record, POINTS_AT, 244), record.getFloat(8),
            record.getFloat(12), record.getFloat(16), record.getFloat(20));
        sameAsTheCInterface(tracked.fit(), record, report, name);
        int[] javaStep = {tracked.fit().accepted() ? 1 : 0, tracked.trackStarted() ? 1 : 0,
            tracked.poseFromPrevious() ? 1 : 0, tracked.identitySamples(),
            tracked.identityHeld() ? 1 : 0};
        check(Arrays.equals(javaStep, step),
            name + ": step " + Arrays.toString(javaStep) + " != " + Arrays.toString(step));
        starts += step[1];
        refused += 1 - step[0];
        held += step[4];
      }
    }
    // The track went through every path: two starts, a refused frame, a held identity.
    check(starts == 2 && refused == 1 && held > 0,
        "the track had " + starts + " starts, " + refused + " refused, " + held + " held");
  }

  private static ByteBuffer slice(byte[] bytes, int first, int length) {
    return ByteBuffer.wrap(Arrays.copyOfRange(bytes, first, first + length))
        .order(ByteOrder.LITTLE_ENDIAN);
  }

  private void trackersAreClosedAndRefuseAsFittersDo() {
    FaceTracker tracker = new FaceTracker(modelPath);
    expectThrows(NullPointerException.class, () -> tracker.fit(null, 1, 1, 1, 1), "null points");
    expectThrows(IllegalArgumentException.class, () -> tracker.fit(new float[136], 1, 1, 1, 1),
        "136 point floats to a tracker");
    check(!tracker.isClosed() && tracker.getModelPath().equals(modelPath), "an open tracker");
    tracker.close();
    tracker.close();
    check(tracker.isClosed(), "closed tracker reports closed");
    expectThrows(IllegalStateException.class, () -> tracker.fit(new float[244], 1, 1, 1, 1),
        "tracked fit after close");
    expectThrows(IllegalStateException.class, tracker::reset, "reset after close");
    expectThrows(NullPointerException.class, () -> new FaceTracker(null), "null tracker path");
    try {
      new FaceTracker(inputs.resolve("missing.bin").toString()).close();
      check(false, "a tracker of a missing file: no exception");
    } catch (FacefitException error) {
      check(error.getStatus() == FacefitException.CANNOT_OPEN
              && error.getMessage().contains("cannot create a tracker"),
          "a tracker of a missing file: " + error.getMessage());
    }
  }

  // A model from a stream, read in small pieces as an asset stream gives them, fits bit for bit
  // as the same file's path does; no file appears in java.io.tmpdir at any time, no descriptor of
  // the copy stays open, and the caller's stream stays open.
  private void aFitterFromAStreamFitsAsFromItsPathAndLeavesNothing() throws IOException {
    Path directory = Files.createTempDirectory("facefit-stream-test");
    String temporaryDirectory = System.getProperty("java.io.tmpdir");
    System.setProperty("java.io.tmpdir", directory.toString());
    try {
      ByteBuffer record = readFrame("pinhole");
      try (PieceStream stream = new PieceStream(Files.readAllBytes(Paths.get(modelPath)), 1000);
           FaceFitter fromStream = FaceFitter.create(stream)) {
        check(!stream.closed && stream.piecesRead > 10, "the stream is read in pieces, not closed");
        check(fromStream.getModelPath() == null, "a fitter from a stream has no model path");
        FitResult result = fitFrame(fromStream, record);
        sameAsTheCInterface(result, "pinhole");
        check(result.accepted(), "the fitter from a stream fits");
        try (PieceStream trackerStream =
                 new PieceStream(Files.readAllBytes(Paths.get(modelPath)), 777);
             FaceTracker streamTracker = FaceTracker.create(trackerStream);
             FaceTracker pathTracker = new FaceTracker(modelPath)) {
          float[] points = floats(record, POINTS_AT, 244);
          sameBits(streamTracker.fit(points, 600, 640, 330, 235).fit().pose(),
              pathTracker.fit(points, 600, 640, 330, 235).fit().pose(),
              "a tracker from a stream tracks as one from its path");
          check(streamTracker.getModelPath() == null, "a tracker from a stream has no model path");
        }
        check(isEmpty(directory), "no file in java.io.tmpdir while the fitter is open");
        check(openCopies() == 0, "no descriptor of the copy left open");
      }
      check(isEmpty(directory), "no file in java.io.tmpdir after close");
    } finally {
      System.setProperty("java.io.tmpdir", temporaryDirectory);
      Files.deleteIfExists(directory);
    }
  }

  private void failedStreamsLeaveNothingOpen() throws IOException {
    int before = NativeHandles.liveNativeHandles();
    byte[] model = Files.readAllBytes(Paths.get(modelPath));
    PieceStream failing = new PieceStream(model, 1000);
    failing.failAfterPieces = 3;
    expectThrows(IOException.class, () -> FaceFitter.create(failing), "a stream that fails");
    try {
      FaceFitter.create(new PieceStream(Arrays.copyOf(model, model.length / 2), 4096)).close();
      check(false, "half a model: no exception");
    } catch (FacefitException error) {
      check(error.getStatus() == FacefitException.INVALID_MODEL
              && error.getMessage().contains("the model stream"),
          "half a model: " + error.getMessage());
    }
    expectThrows(FacefitException.class,
        () -> FaceFitter.create(new PieceStream(new byte[0], 1)), "an empty stream");
    check(NativeHandles.liveNativeHandles() == before, "no fitter left behind by a failed stream");
    check(openCopies() == 0, "no copy left open by a failed stream");
  }

  /** Hands out its bytes at most {@code piece} at a time, and can fail part way. */
  private static final class PieceStream extends InputStream {
    private final byte[] bytes;
    private final int piece;
    private int position;
    int piecesRead;
    int failAfterPieces = -1;
    boolean closed;

    PieceStream(byte[] bytes, int piece) {
      this.bytes = bytes;
      this.piece = piece;
    }

    @Override
    public int read() throws IOException {
      byte[] one = new byte[1];
      return read(one, 0, 1) == -1 ? -1 : one[0] & 0xff;
    }

    @Override
    public int read(byte[] target, int offset, int length) throws IOException {
      if (piecesRead == failAfterPieces) {
        throw new IOException("the asset cannot be read");
      }
      if (position == bytes.length) {
        return -1;
      }
      int count = Math.min(Math.min(length, piece), bytes.length - position);
      System.arraycopy(bytes, position, target, offset, count);
      position += count;
      ++piecesRead;
      return count;
    }

    @Override
    public void close() {
      closed = true;
    }
  }

  private static boolean isEmpty(Path directory) throws IOException {
    try (Stream<Path> entries = Files.list(directory)) {
      return !entries.findAny().isPresent();
    }
  }

  // Open descriptors of this process that lead to a model copy (the in-memory file is named
  // "memfd:facefit-model", a removed temporary file "facefit-model-XXXXXX (deleted)").
  private static int openCopies() throws IOException {
    int count = 0;
    try (DirectoryStream<Path> descriptors = Files.newDirectoryStream(Paths.get("/proc/self/fd"))) {
      for (Path descriptor : descriptors) {
        try {
          if (Files.readSymbolicLink(descriptor).toString().contains("facefit-model")) {
            ++count;
          }
        } catch (IOException closedMeanwhile) {
          // The listing's own descriptor, gone by now.
        }
      }
    }
    return count;
  }

  private void closeIsIdempotentAndFitAfterCloseThrows() {
    FaceFitter fitter = new FaceFitter(modelPath);
    check(!fitter.isClosed(), "new fitter is open");
    fitter.close();
    fitter.close();
    check(fitter.isClosed(), "closed fitter reports closed");
    expectThrows(IllegalStateException.class, () -> fitter.fit(new float[244], 1, 1, 1, 1),
        "fit after close");
  }

  // Fitters dropped without close() have their native fitters released by the daemon thread once
  // the collector has found them, with no fitter made or closed meanwhile; a fitter still
  // referenced keeps its own. The count comes from the native side, and first has to show the
  // dropped fitters as live, so the check cannot pass on a count that never moved.
  private void droppedFittersAreReleasedAndReachableOnesKept() throws InterruptedException {
    final int droppedCount = 40;
    int before = NativeHandles.liveNativeHandles();
    FaceFitter kept = new FaceFitter(modelPath);
    for (int i = 0; i < droppedCount; ++i) {
      // Trackers have the same safety net.
      if (i % 2 == 0) {
        new FaceFitter(modelPath);
      } else {
        new FaceTracker(modelPath);
      }
    }
    check(NativeHandles.liveNativeHandles() == before + 1 + droppedCount,
        "the native side counts " + NativeHandles.liveNativeHandles() + " live fitters, expected "
            + (before + 1 + droppedCount));
    long deadline = System.nanoTime() + 30_000_000_000L;
    while (NativeHandles.liveNativeHandles() > before + 1 && System.nanoTime() < deadline) {
      System.gc();
      Thread.sleep(20);
    }
    check(NativeHandles.liveNativeHandles() == before + 1,
        "dropped fitters released: " + NativeHandles.liveNativeHandles() + " live, expected "
            + (before + 1));
    check(!kept.isClosed() && !kept.fit(new float[244], 500, 500, 320, 240).accepted(),
        "a fitter still referenced keeps working");
    kept.close();
    check(NativeHandles.liveNativeHandles() == before, "close() releases at once");
  }

  // An application that drops its fitters and never asks for a collection: the Java heap hardly
  // grows, so the collector would not run, while each fitter holds its model natively. The
  // fitters ask for one each time the models they hold have grown by
  // REQUEST_COLLECTION_AFTER_BYTES, so the dropped ones never pile up far beyond that.
  private void droppedFittersAskForACollectionAsTheirModelsGrow() throws IOException {
    // A fitter holds its model twice: in the library and in the companion.
    long modelBytes = 2 * Files.size(Paths.get(modelPath));
    int perRequest = (int) (NativeHandles.REQUEST_COLLECTION_AFTER_BYTES / modelBytes) + 1;
    int before = NativeHandles.liveNativeHandles();
    long heldBefore = NativeHandles.heldModelBytes();
    new FaceFitter(modelPath);
    check(NativeHandles.heldModelBytes() == heldBefore + modelBytes,
        "a fitter counts its model's " + modelBytes + " bytes");
    int most = 0;
    for (int i = 0; i < 4 * perRequest; ++i) {
      new FaceFitter(modelPath);
      most = Math.max(most, NativeHandles.liveNativeHandles() - before);
    }
    check(most <= 2 * perRequest,
        "at most " + most + " dropped fitters held at once, expected at most " + 2 * perRequest
            + " (" + perRequest + " per collection request)");
  }

  // ---------------------------------------------------------------------------------------------

  private interface Action {
    void run() throws Throwable;
  }

  private void check(boolean condition, String what) {
    ++checks;
    if (!condition) {
      failures.add(what);
    }
  }

  private void expectThrows(Class<? extends Throwable> expected, Action action, String what) {
    try {
      action.run();
      check(false, what + ": no " + expected.getSimpleName());
    } catch (Throwable thrown) {
      check(expected.isInstance(thrown), what + ": threw " + thrown);
    }
  }

  private void expectNativeThrows(
      Class<? extends Throwable> expected, Method method, String what, Object... args) {
    expectNativeThrowsOn(null, expected, method, what, args);
  }

  private void expectNativeThrowsOn(Object receiver, Class<? extends Throwable> expected,
      Method method, String what, Object... args) {
    expectThrows(expected, () -> {
      try {
        method.invoke(receiver, args);
      } catch (InvocationTargetException wrapped) {
        throw wrapped.getCause();
      }
    }, "native " + what);
  }
}
