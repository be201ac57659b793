# Places on the panel's window in pixels (the layout's twips / 15), for the
# scripts that drive it with xdotool. Sourced, not run.

# Control centres: x y.
station1=(36 675)   # station 1 toggle
station2=(84 675)   # station 2 toggle
code2=(84 708)      # station 2 code field
axis=(152 132)      # the axis area's axis number
# The keypad's keys, in its own window: clear, OK, and digit d at column
# (d - 1) % 3 of rows 7-9, 4-6, 1-3 from the top; 0 below 1.
key_clear=(168 61)
key_ok=(168 173)
key() {
  local d=$1
  if [ "$d" -eq 0 ]; then echo "32 177"; else echo "$((32 + 40 * ((d - 1) % 3))) $((137 - 40 * ((d - 1) / 3)))"; fi
}
ready=(948 32)      # ready switch
servo=(300 40)      # servo toggle
mcodeset=(952 168)  # monitor codes set
start=(416 240)     # positioning start

# Fields: x,y,w,h.
position1=640,240,105,25  # current position (1), written by the monitor
target1=640,304,105,25    # target position (1), "100000" from the start
