classdef KirvoData
  % KirvoData  Measurements of one experimental condition: the eighth input of a
  % plug-in.
  %
  %   d = KirvoData();
  %   d.Y = [0; -0.1; -0.9];       % one row per output time, one column per
  %                                % measured observable
  %   d.Sigma_Y = 0.1 * ones(3, 1);
  %   d.Z = zeros(10, 0);           % no event outputs: nmaxevent x 0
  %   d.Sigma_Z = zeros(10, 0);
  %   sol = Quorvan([0 1 2], [1 1 1], [1 1 1 1], KirvoOptions(), [], [], struct(), d);
  %
  % Y, Sigma_Y, Z and Sigma_Z are required (an object without data is no data:
  % pass [] instead); conditionPreequilibration is optional. An object of a
  % class of your own with these properties works the same way (stored ones:
  % the host gives a plug-in nothing for Dependent properties, so a Dependent Y
  % reads as missing); a structure does not. Each property is a matrix: an
  % array of more dimensions is refused. Every value must be finite or NaN:
  % NaN marks a value not measured.
  %
  %   Y          measured observables, nt x 1: one row per output time t, one
  %              column per measured observable, which is 1 for every plug-in
  %              here (the _o2 ones too: their extra observables are
  %              derivatives, not measured). NaN: not measured at that time.
  %   Sigma_Y    standard deviations of Y, same size, each > 0. NaN: use the
  %              model's standard deviation (1 for these models).
  %   Z          measured event outputs, nmaxevent x 0 here: the models have no
  %              event outputs, so zeros(10, 0) with the default nmaxevent 10
  %              (options.nmaxevent rows otherwise)
  %   Sigma_Z    standard deviations of Z, same size as Z, each > 0 or NaN
  %   conditionPreequilibration
  %              optional: the 4 constants (a row or a column) under which the
  %              model is first brought to a steady state, from which the
  %              simulation starts; [] (the default) for none
  %
  % Every property starts unset ([]).
  %
  % See also KirvoOptions, Quorvan.
  properties
    Y = [];                          % measured observables, nt x ny
    Sigma_Y = [];                    % their standard deviations, nt x ny
    Z = [];                          % measured event outputs, nmaxevent x nz
    Sigma_Z = [];                    % their standard deviations, nmaxevent x nz
    conditionPreequilibration = [];  % constants for a pre-equilibration (nk values), optional
  end
end
