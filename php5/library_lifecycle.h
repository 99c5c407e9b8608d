// Library start-up and unload, called by the platform's library entry.
#pragma once

namespace kelvax {

// Binds the engine, creates the application object and registers the extension class.
void LibraryAttach() noexcept;
// Destroys the instances, the application object and the function list.
void LibraryDetach() noexcept;

} // namespace kelvax
