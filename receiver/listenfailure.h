#pragma once

// Why listening on the port failed.
enum class ListenFailure { None, AddressInUse, Access, AddressNotAvailable, Other };
