#pragma once

// The administrator prompt in the application's own colours and type.

#include "platform/qt/PasswordDialog.hpp"

namespace tw::design {

platform::qt::PasswordDialogLook administratorPromptLook();

}  // namespace tw::design
