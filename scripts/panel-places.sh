# Places on the panel's window in pixels (the layout's twips / 15), for the
# scripts that drive it with xdotool. Sourced, not run.

# Control centres: x y.
station1=(36 675)   # station 1 toggle
ready=(948 32)      # ready switch
servo=(300 40)      # servo toggle
mcodeset=(952 168)  # monitor codes set
start=(416 240)     # positioning start

# Fields: x,y,w,h.
position1=640,240,105,25  # current position (1), written by the monitor
target1=640,304,105,25    # target position (1), "100000" from the start
