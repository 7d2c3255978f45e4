#pragma once
#include <functional>

// The program's loop: everything pending is processed without waiting, and
// whenever nothing is left one frame tick runs. Modal dialogs run their own
// loops, so no tick runs while one is open. Ends once finished() says so.
void runMessageLoop(const std::function<bool()>& finished);
