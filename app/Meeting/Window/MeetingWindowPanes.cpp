// The panes' hooks have their defaults in the header; their meta-objects are made here.
#include "app/Meeting/Window/MeetingWindowPanes.h"
