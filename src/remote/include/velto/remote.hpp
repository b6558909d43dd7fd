#pragma once
// Control of the remote-desktop engine; works only in the remote-desktop build.
#include "framework/framework.hpp"

namespace velto::remote {

// Bodies of detached worker tasks.
void velto_rd_info(fw::Resolver resolver);
void velto_rd_start(fw::Resolver resolver);
void velto_rd_new_password(fw::Resolver resolver);
void velto_rd_set_password(fw::Invoke call);

}  // namespace velto::remote
