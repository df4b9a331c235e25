# The viewer's first frame. Runs apps/morvakine-view.tcl in this
# interpreter with the given arguments and, when its first frame has been
# drawn and swapped, prints the time since the process started and the
# frame's own time in milliseconds, then exits. Needs a display.
#   START_NS=$(date +%s%N) tclsh view_first_frame.tcl LIBDIR VIEWER-ARGS...
# START_NS is when the process was started (date +%s%N).

lassign $argv libdir
set argv [lrange $argv 1 end]
set argc [llength $argv]
set env(MORVAKINE_LIBDIR) $libdir
set viewer [file join [file dirname [file dirname [file normalize [info script]]]] apps morvakine-view.tcl]

# ::viewer::display draws a frame; it is traced once the viewer defines it.
trace add execution proc leave {apply {{command args} {
    if {[lindex $command 1] ne "::viewer::display" || [info exists ::traced]} {
        return
    }
    set ::traced 1
    trace add execution ::viewer::display enter {apply {{args} {
        set ::entered [clock microseconds]
    }}}
    trace add execution ::viewer::display leave {apply {{args} {
        set now [clock microseconds]
        puts [format "start to first frame %.1f ms, the frame %.1f ms" \
                  [expr {($now - $::env(START_NS) / 1000) / 1000.0}] \
                  [expr {($now - $::entered) / 1000.0}]]
        exit 0
    }}}
}}}

set argv0 $viewer
source $viewer
