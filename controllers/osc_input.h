#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "controllers/osc_translator.h"

class ControllerInput;
class ControllerLog;

// OSC input over UDP: the packets of one port, decoded by liblo, through an
// OscTranslator into the controller input. Bundles are taken apart and their
// messages handled at once, whatever their time tag.
//
// Thread: a server thread of its own receives and translates; the counters
// may be read from any thread.
class OscInput {
 public:
  struct Counts {
    uint64_t handled = 0;
    uint64_t malformed = 0;    // not an OSC packet
    uint64_t wrongTypes = 0;   // an argument that is not a number
    uint64_t badArguments = 0; // numbers that do not fit the address
    uint64_t unknown = 0;      // an address we do not have
  };

  // Listens on UDP port (0: any free one) of the loopback address, or of
  // every address when anyAddress. Null with the reason in error when the
  // port cannot be bound.
  static std::unique_ptr<OscInput> open(int port, bool anyAddress, ControllerInput& input, ControllerLog* log,
                                        std::string& error);
  ~OscInput();
  OscInput(const OscInput&) = delete;
  OscInput& operator=(const OscInput&) = delete;

  int port() const { return port_; }
  Counts counts() const;

  // One datagram, as the server thread hands it over.
  void packet(uint8_t* data, size_t size);

  struct Made {
    explicit Made() = default;
  };
  OscInput(Made, int socket, int wake, int port, ControllerInput& input, ControllerLog* log);

 private:
  void serve();
  void message(uint8_t* data, size_t size);
  void bundle(uint8_t* data, size_t size, int depth);

  int socket_;
  int wake_;
  int port_;
  ControllerInput& input_;
  ControllerLog* log_;
  OscTranslator translator_;
  std::vector<ControllerAction> actions_;
  std::vector<int> args_;
  std::vector<double> exact_;
  std::atomic<uint64_t> handled_{0}, malformed_{0}, wrongTypes_{0}, badArguments_{0}, unknown_{0};
  std::thread server_;
};

// Numbers of an OSC argument list as whole numbers: int32, int64, float and
// double arguments, rounded to the nearest whole number and kept within the
// int range. False when any argument is of another type.
bool oscNumbers(const char* types, void* const* argv, int argc, std::vector<int>& out);
// The same arguments as they are, unrounded, and those rounded as oscNumbers
// rounds them.
bool oscReals(const char* types, void* const* argv, int argc, std::vector<double>& out);
void roundedNumbers(const std::vector<double>& reals, std::vector<int>& out);
