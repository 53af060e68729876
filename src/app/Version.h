// The version the connect window shows.
#pragma once

#define OVIX_VERSION_TEXT "8.3"
