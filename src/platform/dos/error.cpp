// Errors on DOS: the codes INT 21h returns in AX with the carry set, and a
// few of the program's own above them for what DOS has no code for.
#include "platform/error.h"

#include "dos/system_dos.h"
#include "system.h"

namespace platform {

// Sorts the codes of INT 21h into the few questions callers ask, makes an Error for failures found
// by the program itself, and words a code for the user. The tests and text() look only at code_,
// so a Failure from error_for and a DOS failure with the same code cannot be told apart. A new
// code needs its own case in text(), or the user sees just its number.
bool Error::is_not_found() const {
  return code_ == dos::kFileNotFound || code_ == dos::kPathNotFound;
}
bool Error::is_exists() const {
  return code_ == dos::kFileExists;
}
bool Error::is_no_room() const {
  return code_ == dos::kDiskFull || code_ == dos::kTooLarge;
}
bool Error::is_not_permitted() const {
  return code_ == dos::kAccessDenied || code_ == dos::kWriteProtected;
}

// The code chosen decides which test answers: names_taken is then seen by is_exists, and too_large
// by is_no_room.
Error error_for(Failure f) {
  switch (f) {
    case Failure::is_folder:
      return Error::from_code(dos::kIsFolder);
    case Failure::not_regular:
      return Error::from_code(dos::kNotRegular);
    case Failure::too_large:
      return Error::from_code(dos::kTooLarge);
    case Failure::names_taken:
      return Error::from_code(dos::kFileExists);
    case Failure::name_too_long:
      return Error::from_code(dos::kNameTooLong);
    case Failure::no_free_slot:
      return Error::from_code(dos::kTooManyOpen);
  }
  // A value outside the cases ends here, still as a failure: kNotRegular cannot be 0, as text()
  // has a case for both.
  return Error::from_code(dos::kNotRegular);
}

std::string Error::text() const {
  switch (code_) {
    case 0:
      return {};
    case dos::kNotSupported:
      return "Not supported on DOS";
    case dos::kFileNotFound:
      return "File not found";
    case dos::kPathNotFound:
      return "Path not found";
    case dos::kTooManyOpen:
      return "Too many open files";
    case dos::kAccessDenied:
      return "Access denied";
    case 0x0F:
      return "Invalid drive";
    case 0x10:
      return "Cannot remove the current directory";
    case 0x11:
      return "Not the same device";
    case 0x12:
      return "No more files";
    case dos::kWriteProtected:
      return "Disk write-protected";
    case 0x15:
      return "Drive not ready";
    case 0x17:
      return "Data error (CRC)";
    case 0x1B:
      return "Sector not found";
    case 0x1D:
      return "Write fault";
    case 0x1E:
      return "Read fault";
    case 0x1F:
      return "General failure";
    case 0x20:
      return "Sharing violation";
    case 0x21:
      return "Lock violation";
    case dos::kDiskFull:
      return "Insufficient disk space";
    case dos::kFileExists:
      return "File exists";
    case 0x52:
      return "Cannot make directory entry";
    case 0x53:
      return "Fail on INT 24h";
    case dos::kIsFolder:
      return "Is a directory";
    case dos::kNotRegular:
      return "Not an ordinary file";
    case dos::kTooLarge:
      return "File too large";
    case dos::kNameTooLong:
      return "File name too long";
    case dos::kNoMemory:
      return "Not enough memory";
  }
  // The number is in decimal, while DOS tables often use hex: 0x20 would read 32.
  return "DOS error " + std::to_string(code_);
}

}  // namespace platform
