#pragma once
// The shell's updater plugin: it reads the configuration's "updater" settings at start and stops
// the start when they cannot serve.

#include "platform/webshell/builder.h"

namespace vorn::updater {

// Its init accepts only settings the updater can use: one https endpoint template, a key that
// decodes as a minisign public key, and the install mode; the error begins "plugin updater: ".
webshell::Plugin init_updater_plugin();

}  // namespace vorn::updater
