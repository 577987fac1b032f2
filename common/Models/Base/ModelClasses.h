#pragma once

// Every record class of the library, entered in the class registry by name. A class enters the
// registry when code that uses it is linked in; records that arrive by name only (pushed records,
// keyed archives) may be of a class nothing else in the program refers to, so the registry is
// filled with all of them before a class is looked up by name.

namespace kivo {

// Defines every record class once; later calls do nothing.
void defineModelClasses();

} // namespace kivo
