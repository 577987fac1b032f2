#pragma once

// Every record class of the library, entered in the class registry by name. A class enters the
// registry when it is first used; records that arrive by name only (pushed records,
// keyed archives) may be of a class nothing else in the program refers to, so the registry is
// filled with all of them before a class is looked up by name: this unit is the registry's fill
// hook, set as the program starts. Every program that links the record library links this unit
// (the library asks the linker for kivo_record_classes_anchor).

namespace kivo {

// Defines every record class once; later calls do nothing.
void defineModelClasses();

} // namespace kivo

extern "C" {
// Referenced only by the linker, so that this unit and its start-up registration are linked.
extern const int kivo_record_classes_anchor;
}
