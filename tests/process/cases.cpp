/*
 * Builds the table of process cases for linkctl, along with the helpers that read a run's call
 * log. Each case names its arguments, a component mode, optional dialog exchanges and the
 * remaining input. It also gives the exact output, error text and status expected, plus the
 * ordered calls the recording component must log. Run, Arguments, Fatal and LinuxLocale fill the
 * fields that one kind of case shares, and MakeCases adjusts a few copies afterwards. ProcessCases
 * builds the table once; OperationLines drops reference-counting and factory lines before calls
 * are compared, and LifetimeFault checks those lines separately.
 */
#include "cases.h"

#include <initializer_list>

namespace {

using Calls = std::vector<std::string>;

// The error text a case expects when creation ends the process.
const std::string kAbnormal = "\r\nabnormal program termination\r\n";

// The calls the component logs when the program starts, in this order. The target is logged quoted
// with a trailing count, always with port 6666, and as "(null)" when the command line gives no
// fourth argument.
Calls StartCalls(const std::string& speaker, const std::string& microphone,
                 const std::string& number, const std::string& target) {
  return {"Open",
          "SetOptionsA 2 20 0 0",
          "SetNumber " + number,
          "SetOptionsB 2 20 0 0 0 0",
          "SetTarget " + target + " 6666",
          "StartRX -1",
          "StartTX -1",
          "SetSpeakerVolume -1 " + speaker,
          "SetMicrophoneVolume -1 " + microphone};
}

// The start that the usual arguments kArgs produce: speaker 70, microphone 30, number 600, target
// abc.
const Calls kStart = StartCalls("70", "30", "600", "\"abc\" 3");
const Calls kShutdown = {"StopRX", "StopTX", "Close"};
const std::vector<std::string> kArgs = {"70", "30", "600", "abc"};

// Concatenates the parts in order; Run uses it to wrap a case's own calls between start and
// shutdown.
Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A run with the usual arguments and a working component.
ProcessCase Run(std::string name, std::string input, std::string out, Calls commands) {
  // Mode "ok", an empty error stream and exit 0; the object must also be released to zero exactly
  // once, with no operation after that.
  return ProcessCase{.name = std::move(name),
                     .args = kArgs,
                     .mode = "ok",
                     .dialog = {},
                     .input = std::move(input),
                     .out = std::move(out),
                     .err = "",
                     .status = 0,
                     .calls = Join({kStart, commands, kShutdown}),
                     .destroyed = true,
                     .environment = {}};
}

// A command line's Settings as the component sees them.
ProcessCase Arguments(std::string name, std::vector<std::string> args, Calls start, std::string out,
                      std::vector<std::string> environment = {}) {
  // The fixed input asks for both volumes, so out shows the first two arguments as the program
  // holds them, and no call sits between start and shutdown.
  return ProcessCase{.name = std::move(name),
                     .args = std::move(args),
                     .mode = "ok",
                     .dialog = {},
                     .input = "GetSpeakerVolume GetMicrophoneVolume stop",
                     .out = std::move(out),
                     .err = "",
                     .status = 0,
                     .calls = Join({start, kShutdown}),
                     .destroyed = true,
                     .environment = std::move(environment)};
}

// Creation that ends the process before anything is read.
ProcessCase Fatal(std::string name, std::string mode, bool destroyed) {
  // No call is logged and the exit status is 3; destroyed says whether LifetimeFault demands a
  // final Release or forbids one.
  return ProcessCase{.name = std::move(name),
                     .args = kArgs,
                     .mode = std::move(mode),
                     .dialog = {},
                     .input = "GetSpeakerVolume\nstop\n",
                     .out = "",
                     .err = kAbnormal,
                     .status = 3,
                     .calls = {},
                     .destroyed = destroyed,
                     .environment = {}};
}

// A Latin-1 locale that the test build compiles for itself (LOCPATH), so
// that a code set other than UTF-8 is there on any machine.
const std::string kLatin1 = "en_US.ISO-8859-1";
// Adjacent string literals join here, so TEST_LOCALES_DIR must be a string literal given by the
// build.
const std::string kLatin1Path = "LOCPATH=" TEST_LOCALES_DIR;

// The target text as the component gets it, for a locale.
ProcessCase LinuxLocale(std::string name, std::vector<std::string> environment, std::string target,
                        std::string logged);

// A count of zero or less gives the empty string.
std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

std::vector<ProcessCase> MakeCases() {
  // Worked wraps: NumbersWrapModulo2To32 expects 4294967311 = 2^32 + 15 to read as 15, and
  // 2147483648 = 2^31 to read as -2147483648. ArgumentsWrapAndEmptyTarget likewise takes
  // 4294967297 to 1, and 99999999999 = 23·2^32 + 1215752191 to 1215752191. The NUL case passes its
  // length, 37, because a literal with embedded NULs would otherwise stop at the first one.
  std::vector<ProcessCase> cases = {
      // Commands.
      Run("GetAnswersThreeBytes", "GetSpeakerVolume\nstop\n", "70\r", {}),
      Run("OnlyStop", "stop\n", "", {}),
      Run("CloseEndsLikeStop", "close\n", "", {}),
      Run("SetThenGetSpeaker", "SetSpeakerVolume 15\nGetSpeakerVolume\nstop\n", "15\r",
          {"SetSpeakerVolume -1 15"}),
      Run("NegativeMicrophoneVolume", "SetMicrophoneVolume -3\nGetMicrophoneVolume\nstop\n", "-3\r",
          {"SetMicrophoneVolume -1 -3"}),
      Run("PauseTwiceIsPassedOnTwice", "pause\npause\nstop\n", "",
          {"StopRX", "StopTX", "StopRX", "StopTX"}),
      Run("DirectionWords", "resume StartRX StopRX StartTX StopTX stop", "",
          {"StartRX -1", "StartTX -1", "StartRX -1", "StopRX", "StartTX -1", "StopTX"}),
      Run("AnyWhiteSpaceSeparates",
          "SetSpeakerVolume\t7 GetSpeakerVolume\r\nGetMicrophoneVolume\v\f \r\nstop\r\n", "7\r30\r",
          {"SetSpeakerVolume -1 7"}),
      Run("WordsAfterStopAreNeverRead", "stop\nGetSpeakerVolume\npause\n", "", {}),
      Run("SetFollowedByAWordPassesThePreviousVolume",
          "SetSpeakerVolume pause GetSpeakerVolume stop", "70\r",
          {"SetSpeakerVolume -1 70", "StopRX", "StopTX"}),
      Run("LettersRightAfterTheNumberAreTheNextWord",
          "SetMicrophoneVolume 12abc GetMicrophoneVolume stop", "12\r",
          {"SetMicrophoneVolume -1 12"}),
      Run("SignWithoutDigitsIsLost", "SetSpeakerVolume -GetSpeakerVolume stop", "70\r",
          {"SetSpeakerVolume -1 70"}),
      Run("NumbersWrapModulo2To32",
          "SetSpeakerVolume 4294967311 GetSpeakerVolume "
          "SetMicrophoneVolume 2147483648 GetMicrophoneVolume "
          "SetSpeakerVolume 99999999999999999999999999999 GetSpeakerVolume "
          "SetMicrophoneVolume +8 GetMicrophoneVolume stop",
          "15\r-2147483648\r-1610612737\r8\r",
          {"SetSpeakerVolume -1 15", "SetMicrophoneVolume -1 -2147483648",
           "SetSpeakerVolume -1 -1610612737", "SetMicrophoneVolume -1 8"}),
      Run("OtherCaseAndUnknownWordsDoNothing",
          "startrx STOP Pause getspeakervolume GetSpeakerVolume2 hello stop", "", {}),
      Run("LongWordIsNeverACommand", Repeat("a", 1100) + "stop GetSpeakerVolume stop", "70\r", {}),
      Run("WordLongerThanTheInputBuffer", Repeat("b", 200000) + "close GetSpeakerVolume close",
          "70\r", {}),
      Run("NulIsPartOfTheWord", std::string("stop\0more GetSpeakerVolume stop\0 stop", 37), "70\r",
          {}),
      Run("ManyWordsAcrossReads", Repeat("xyzzy GetSpeakerVolume\n", 20000) + "stop",
          Repeat("70\r", 20000), {}),
      // The end of the input counts as "close".
      Run("EndOfInputIsClose", "GetMicrophoneVolume", "30\r", {}),
      Run("EmptyInput", "", "", {}),
      Run("CtrlZEndsTheInput", "pause\x1AGetSpeakerVolume stop", "", {"StopRX", "StopTX"}),
      Run("CtrlZEndsAWord", "GetSpeaker\x1AVolume", "", {}),
      Run("SetAtTheEndOfInput", "SetSpeakerVolume", "", {"SetSpeakerVolume -1 70"}),
      Run("SetWithSignAtTheEndOfInput", "SetMicrophoneVolume -", "", {"SetMicrophoneVolume -1 30"}),

      // Arguments.
      Arguments("ArgumentsReadLikeAtoi", {"x", "-7", " 12", "12abc"},
                StartCalls("0", "-7", "12", "\"12abc\" 5"), "0\r-7\r"),
      Arguments("ArgumentsWrapAndEmptyTarget", {"+5", "4294967297", "99999999999", ""},
                StartCalls("5", "1", "1215752191", "\"\" 0"), "5\r1\r"),
      Arguments("NoArguments", {}, StartCalls("50", "50", "6666", "(null)"), "50\r50\r"),
      Arguments("OneArgument", {"9"}, StartCalls("9", "50", "6666", "(null)"), "9\r50\r"),
      Arguments("ThreeArguments", {"1", "2", "3"}, StartCalls("1", "2", "3", "(null)"), "1\r2\r"),
      Arguments("ArgumentsPastTheFourthIgnored", {"1", "2", "3", "a b", "extra"},
                StartCalls("1", "2", "3", "\"a b\" 3"), "1\r2\r"),
      LinuxLocale("TargetThroughTheLocaleCodeSet", {"LC_ALL=C.UTF-8", "LANG=C"},
                  "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                  "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\" 4"),
      LinuxLocale("InvalidTargetByteBecomesReplacement", {"LC_ALL=C.UTF-8"}, "a\xE9z",
                  "\"a\xEF\xBF\xBDz\" 3"),
      // A code set other than UTF-8, from the variable that names it first.
      LinuxLocale("Latin1LocaleCodeSet", {kLatin1Path, "LANG=" + kLatin1}, "caf\xE9",
                  "\"caf\xC3\xA9\" 4"),
      LinuxLocale("LcAllBeforeLcCtype", {kLatin1Path, "LC_ALL=C.UTF-8", "LC_CTYPE=" + kLatin1},
                  "\xC3\xA9", "\"\xC3\xA9\" 1"),
      LinuxLocale("LcCtypeBeforeLang", {kLatin1Path, "LC_CTYPE=" + kLatin1, "LANG=C.UTF-8"},
                  "\xC3\xA9", "\"\xC3\x83\xC2\xA9\" 2"),
      LinuxLocale("EmptyVariableIsPassedOver", {kLatin1Path, "LC_ALL=", "LANG=" + kLatin1}, "\xE9",
                  "\"\xC3\xA9\" 1"),
      // Where no code set is named, or the C locale is, the text is UTF-8.
      LinuxLocale("NoLocaleMeansUtf8", {}, "\xC3\xA9", "\"\xC3\xA9\" 1"),
      LinuxLocale("EmptyLocaleVariablesMeanUtf8", {"LC_ALL=", "LC_CTYPE=", "LANG="}, "\xC3\xA9",
                  "\"\xC3\xA9\" 1"),
      LinuxLocale("CLocaleMeansUtf8", {kLatin1Path, "LC_CTYPE=C", "LANG=" + kLatin1}, "\xC3\xA9",
                  "\"\xC3\xA9\" 1"),
      LinuxLocale("UninstalledLocaleMeansUtf8", {"LC_ALL=xx_YY.ISO-8859-1"}, "\xC3\xA9",
                  "\"\xC3\xA9\" 1"),

      // Creation failures end the process at once, nothing unwound.
      Fatal("ClassNotRegistered", "unregistered", false),
      Fatal("NoAudioLinkInterface", "nointerface", true),
      Fatal("FactoryFails", "nofactory", false),
  };

  // Run always sets mode "ok", so the failing component is set on the copy. The case still expects
  // every call to be logged and the answer 15.
  ProcessCase failing =
      Run("EveryOperationFailing", "SetSpeakerVolume 15 GetSpeakerVolume pause resume stop", "15\r",
          {"SetSpeakerVolume -1 15", "StopRX", "StopTX", "StartRX -1", "StartTX -1"});
  failing.mode = "fail";
  cases.push_back(failing);

  // A standard stream closed by whoever started the program: a closed input
  // is the end of the input, a closed output or error drops what goes there
  // (and neither lands in a file the component opens meanwhile).
  ProcessCase noInput = Run("InputClosedAtStart", "GetSpeakerVolume stop", "", {});
  // Indexes 0, 1 and 2 name standard input, output and error.
  noInput.closedStreams = {0};
  cases.push_back(noInput);
  ProcessCase noOutput = Run("OutputClosedAtStart", "GetSpeakerVolume SetMicrophoneVolume 5 stop",
                             "", {"SetMicrophoneVolume -1 5"});
  noOutput.closedStreams = {1};
  cases.push_back(noOutput);
  ProcessCase noError = Fatal("ErrorClosedAtStart", "nofactory", false);
  // With standard error closed, the abnormal-termination text is expected nowhere.
  noError.err = "";
  noError.closedStreams = {2};
  cases.push_back(noError);

  // The final out repeats all three dialog answers, since stop prints nothing; each exchange
  // expects its answer before more input is written.
  ProcessCase dialog = Run("AnswersArriveWhileInputIsOpen", "stop\n", "70\r9\r-4\r",
                           {"SetMicrophoneVolume -1 9", "SetSpeakerVolume -1 -4"});
  dialog.dialog = {{"GetSpeakerVolume\n", "70\r"},
                   {"SetMicrophoneVolume 9\r\nGetMicrophoneVolume\r\n", "9\r"},
                   {"SetSpeakerVolume -4 GetSpeakerVolume ", "-4\r"}};
  cases.push_back(dialog);
  return cases;
}

// Matches by prefix: rfind from position 0 can only succeed at the start of the line.
bool IsLifetimeLine(const std::string& line) {
  for (const char* prefix : {"AddRef ", "Release ", "QueryInterface ", "Factory.",
                             "DllGetClassObject ", "DllCanUnloadNow "}) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

ProcessCase TargetTextCase(std::string name, std::string target, std::string logged,
                           std::vector<std::string> environment) {
  // Three fixed numbers leave the target as the only thing that varies.
  return Arguments(std::move(name), {"1", "2", "3", std::move(target)},
                   StartCalls("1", "2", "3", logged), "1\r2\r", std::move(environment));
}

namespace {

// Defined after TargetTextCase, which it calls, and declared earlier so MakeCases can use it.
ProcessCase LinuxLocale(std::string name, std::vector<std::string> environment, std::string target,
                        std::string logged) {
  ProcessCase testCase =
      TargetTextCase(std::move(name), std::move(target), std::move(logged), std::move(environment));
  testCase.linuxLocale = true;
  return testCase;
}

}  // namespace

const std::vector<ProcessCase>& ProcessCases() {
  // A function-local static, so the table is built once, on the first call.
  static const std::vector<ProcessCase> cases = MakeCases();
  return cases;
}

std::vector<std::string> OperationLines(const std::vector<std::string>& log) {
  std::vector<std::string> operations;
  for (const std::string& line : log) {
    if (!IsLifetimeLine(line)) operations.push_back(line);
  }
  return operations;
}

std::string LifetimeFault(const std::vector<std::string>& log, bool destroyed) {
  // Holds the count from the last AddRef or Release line; it is used only in the message for a
  // missing final Release.
  long long references = 0;
  bool created = false;
  // log.size() stands for "no Release 0 seen".
  size_t finalRelease = log.size();
  for (size_t i = 0; i < log.size(); ++i) {
    const std::string& line = log[i];
    // Creation counts only when a CreateInstance line reports 0x00000000.
    if (line.rfind("Factory.CreateInstance ", 0) == 0 &&
        line.find("-> 0x00000000") != std::string::npos)
      created = true;
    if (line.rfind("AddRef ", 0) == 0 || line.rfind("Release ", 0) == 0) {
      // The count is the number after the first space; for example, "Release 1" gives 1.
      references = std::stoll(line.substr(line.find(' ') + 1));
      if (line == "Release 0") {
        if (finalRelease != log.size())
          return "a second Release to 0 at line " + std::to_string(i + 1);
        finalRelease = i;
      }
    }
  }
  // When destruction is not expected, any Release to 0 is a fault and nothing else is checked.
  if (!destroyed) {
    if (finalRelease != log.size()) return "the object was destroyed";
    return "";
  }
  // Example: a log of "AddRef 2" and "Release 1" after a successful CreateInstance returns the
  // never-released message with count 1.
  if (!created) return "no object was created";
  if (finalRelease == log.size())
    return "the object was never released (count " + std::to_string(references) + ")";
  // Only lifetime lines may follow the final Release; an operation there would be a call on a
  // destroyed object.
  for (size_t i = finalRelease + 1; i < log.size(); ++i) {
    if (!IsLifetimeLine(log[i])) return "a call after the final Release: " + log[i];
  }
  return "";
}
