package facefit;

import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Tests of the Java binding against the C interface, run as a plain main:
 *
 * <pre>java -ea -Djava.library.path=BUILD -cp CLASSES facefit.FaceFitterTest INPUTS</pre>
 *
 * INPUTS is the directory make_test_inputs wrote: face_model.bin and FitFrame records holding the
 * inputs and the outputs FIT_SingleRGB gave for them. Exits with status 1 when any check fails.
 */
public final class FaceFitterTest {
  private static final int FRAME_BYTES = 1656;
  private static final int POINTS_AT = 6;
  private static final int POSE_AT = 250;
  private static final int IDENTITY_AT = 266;
  private static final int EXPRESSION_AT = 366;

  private final Path inputs;
  private final String modelPath;
  private final List<String> failures = new ArrayList<>();
  private int checks;

  private FaceFitterTest(Path inputs) {
    this.inputs = inputs;
    this.modelPath = inputs.resolve("face_model.bin").toString();
  }

  public static void main(String[] args) throws Exception {
    if (args.length != 1) {
      System.err.println("usage: FaceFitterTest INPUT_DIRECTORY");
      System.exit(2);
    }
    FaceFitterTest test = new FaceFitterTest(Paths.get(args[0]));
    test.run();
    for (String failure : test.failures) {
      System.err.println("FAILED: " + failure);
    }
    System.out.println(test.checks + " checks, " + test.failures.size() + " failed");
    System.exit(test.failures.isEmpty() ? 0 : 1);
  }

  private void run() throws Exception {
    sameNumbersAsTheCInterface("pinhole", true, false);
    sameNumbersAsTheCInterface("orthographic", true, true);
    sameNumbersAsTheCInterface("rejected", false, false);
    poseAccessorsAgreeWithTheColumnMajorArray();
    badArgumentsThrowJavaExceptions();
    nativeEntryPointsRefuseBadArguments();
    statusesBecomeFacefitExceptions();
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

  private ByteBuffer readFrame(String name) throws IOException {
    byte[] bytes = Files.readAllBytes(inputs.resolve(name + ".frame"));
    check(bytes.length == FRAME_BYTES, name + ".frame holds " + bytes.length + " bytes");
    return ByteBuffer.wrap(bytes).order(ByteOrder.LITTLE_ENDIAN);
  }

  private void sameBits(float[] actual, float[] expected, String what) {
    boolean same = actual.length == expected.length;
    for (int i = 0; same && i < actual.length; ++i) {
      same = Float.floatToRawIntBits(actual[i]) == Float.floatToRawIntBits(expected[i]);
    }
    check(same, what + ": " + Arrays.toString(actual) + " != " + Arrays.toString(expected));
  }

  private void sameNumbersAsTheCInterface(String name, boolean accepted, boolean orthographic)
      throws IOException {
    ByteBuffer record = readFrame(name);
    float fx = record.getFloat(8);
    float fy = record.getFloat(12);
    float cx = record.getFloat(16);
    float cy = record.getFloat(20);
    try (FaceFitter fitter = new FaceFitter(modelPath)) {
      FitResult result = fitter.fit(floats(record, POINTS_AT, 244), fx, fy, cx, cy);
      sameBits(result.pose(), floats(record, POSE_AT, 16), name + " pose");
      sameBits(result.identity(), floats(record, IDENTITY_AT, 100), name + " identity");
      sameBits(result.expression(), floats(record, EXPRESSION_AT, 48), name + " expression");
      check(result.accepted() == accepted, name + ": accepted() is " + result.accepted());
      check(result.scaledOrthographic() == orthographic,
          name + ": scaledOrthographic() is " + result.scaledOrthographic());
      if (!accepted) {
        sameBits(result.pose(),
            new float[] {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, name + " identity pose");
      }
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
    expectThrows(NullPointerException.class, () -> new FaceFitter(null), "null model path");
    expectThrows(IllegalArgumentException.class, () -> new FaceFitter("model\0.bin"),
        "model path with NUL");
  }

  // The native methods check their arguments themselves too: called directly (as a caller that
  // bypassed the Java checks would), they throw instead of crashing.
  private void nativeEntryPointsRefuseBadArguments() throws Exception {
    Method create = FaceFitter.class.getDeclaredMethod("nativeCreate", byte[].class, long[].class);
    Method fit = FaceFitter.class.getDeclaredMethod("nativeFit", long.class, float[].class,
        float.class, float.class, float.class, float.class, float[].class, boolean[].class);
    create.setAccessible(true);
    fit.setAccessible(true);
    byte[] path = (modelPath + "\0").getBytes("UTF-8");
    float[] outputs = new float[FaceFitter.OUTPUT_FLOATS];
    boolean[] verdict = new boolean[2];
    // nativeFit is an instance method (the call keeps its fitter reachable); any fitter will do.
    FaceFitter receiver = new FaceFitter(modelPath);
    expectNativeThrows(NullPointerException.class, create, "null path", null, new long[1]);
    expectNativeThrows(NullPointerException.class, create, "null handle slot", path, null);
    expectNativeThrows(IllegalArgumentException.class, create, "path without NUL",
        modelPath.getBytes("UTF-8"), new long[1]);
    expectNativeThrows(IllegalArgumentException.class, create, "empty path", new byte[0],
        new long[1]);
    expectNativeThrows(IllegalArgumentException.class, create, "two-long slot", path, new long[2]);
    expectNativeThrowsOn(receiver, IllegalStateException.class, fit, "handle 0", 0L,
        new float[244], 1f, 1f, 1f, 1f, outputs, verdict);

    long[] created = new long[1];
    check((Integer) create.invoke(null, path, created) == 0 && created[0] != 0, "native create");
    try {
      expectNativeThrowsOn(receiver, NullPointerException.class, fit, "null points", created[0],
          null, 1f, 1f, 1f, 1f, outputs, verdict);
      expectNativeThrowsOn(receiver, IllegalArgumentException.class, fit, "short points",
          created[0], new float[10], 1f, 1f, 1f, 1f, outputs, verdict);
      expectNativeThrowsOn(receiver, NullPointerException.class, fit, "null outputs", created[0],
          new float[244], 1f, 1f, 1f, 1f, null, verdict);
      expectNativeThrowsOn(receiver, IllegalArgumentException.class, fit, "short outputs",
          created[0], new float[244], 1f, 1f, 1f, 1f, new float[16], verdict);
      expectNativeThrowsOn(receiver, NullPointerException.class, fit, "null verdict", created[0],
          new float[244], 1f, 1f, 1f, 1f, outputs, null);
      expectNativeThrowsOn(receiver, IllegalArgumentException.class, fit, "short verdict",
          created[0], new float[244], 1f, 1f, 1f, 1f, outputs, new boolean[1]);
    } finally {
      receiver.close();
      Method destroy = FaceFitter.class.getDeclaredMethod("nativeDestroy", long.class);
      destroy.setAccessible(true);
      destroy.invoke(null, created[0]);
    }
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
    int before = FaceFitter.liveNativeFitters();
    FaceFitter kept = new FaceFitter(modelPath);
    for (int i = 0; i < droppedCount; ++i) {
      new FaceFitter(modelPath);
    }
    check(FaceFitter.liveNativeFitters() == before + 1 + droppedCount,
        "the native side counts " + FaceFitter.liveNativeFitters() + " live fitters, expected "
            + (before + 1 + droppedCount));
    long deadline = System.nanoTime() + 30_000_000_000L;
    while (FaceFitter.liveNativeFitters() > before + 1 && System.nanoTime() < deadline) {
      System.gc();
      Thread.sleep(20);
    }
    check(FaceFitter.liveNativeFitters() == before + 1,
        "dropped fitters released: " + FaceFitter.liveNativeFitters() + " live, expected "
            + (before + 1));
    check(!kept.isClosed() && !kept.fit(new float[244], 500, 500, 320, 240).accepted(),
        "a fitter still referenced keeps working");
    kept.close();
    check(FaceFitter.liveNativeFitters() == before, "close() releases at once");
  }

  // An application that drops its fitters and never asks for a collection: the Java heap hardly
  // grows, so the collector would not run, while each fitter holds its model natively. The
  // fitters ask for one each time the models they hold have grown by
  // REQUEST_COLLECTION_AFTER_BYTES, so the dropped ones never pile up far beyond that.
  private void droppedFittersAskForACollectionAsTheirModelsGrow() throws IOException {
    long modelBytes = Files.size(Paths.get(modelPath));
    int perRequest = (int) (FaceFitter.REQUEST_COLLECTION_AFTER_BYTES / modelBytes) + 1;
    int before = FaceFitter.liveNativeFitters();
    long heldBefore = FaceFitter.heldModelBytes();
    new FaceFitter(modelPath);
    check(FaceFitter.heldModelBytes() == heldBefore + modelBytes,
        "a fitter counts its model's " + modelBytes + " bytes");
    int most = 0;
    for (int i = 0; i < 4 * perRequest; ++i) {
      new FaceFitter(modelPath);
      most = Math.max(most, FaceFitter.liveNativeFitters() - before);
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
