package facefit;

import androidx.annotation.NonNull;

/**
 * A call into libfacefit returned a status other than {@link #OK}. {@link #getStatus()} is the
 * library's code; the message says what it means and what was being done.
 */
public class FacefitException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  /** Success; never carried by an exception. */
  public static final int OK = 0;
  /** A required pointer argument was null. */
  public static final int BAD_ARGUMENT = 1;
  /** The model file could not be opened for reading. */
  public static final int CANNOT_OPEN = 2;
  /** The file is not a face model the library can fit with. */
  public static final int INVALID_MODEL = 3;
  /** Memory ran out. */
  public static final int OUT_OF_MEMORY = 4;
  /** An unexpected internal failure of the library. */
  public static final int INTERNAL = 5;

  private final int status;

  public FacefitException(int status, @NonNull String context) {
    super(context + ": " + statusName(status) + " (" + status + "): " + statusMeaning(status));
    this.status = status;
  }

  /** The library's status code, one of the constants of this class. */
  public int getStatus() {
    return status;
  }

  /**
   * The C name of a status code, for example "FIT_ERROR_CANNOT_OPEN", from the library's header
   * (FIT_UNKNOWN_STATUS for a code it does not define).
   */
  @NonNull
  public static String statusName(int status) {
    return NativeHandles.statusName(status);
  }

  /** What a status code means. */
  @NonNull
  public static String statusMeaning(int status) {
    switch (status) {
      case OK:
        return "success";
      case BAD_ARGUMENT:
        return "a required pointer argument was null";
      case CANNOT_OPEN:
        return "the model file could not be opened for reading";
      case INVALID_MODEL:
        return "the file is not a face model this library can fit with";
      case OUT_OF_MEMORY:
        return "memory ran out";
      case INTERNAL:
        return "an unexpected internal failure of the library (please report it)";
      default:
        return "a status code this binding does not know";
    }
  }
}
