#pragma once

// Referencing this keeps the registration of the compiled-in icons (a static initialiser
// that runs before main and is undone at exit) in every program that uses them.
bool ZrResourcesRegistered();
