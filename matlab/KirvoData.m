classdef KirvoData
  % Measurements of one experimental condition: the eighth argument of a plug-in.
  %
  % Rows are time points (for Z and Sigma_Z event occurrences, nmaxevent rows),
  % columns observables (event outputs); NaN marks a missing value. Every
  % property is unset ([]) until assigned. Models without event outputs still
  % need Z and Sigma_Z of size nmaxevent x 0, e.g. zeros(10, 0).
  properties
    Y = [];                          % measured observables, nt x ny
    Sigma_Y = [];                    % their standard deviations, nt x ny
    Z = [];                          % measured event outputs, nmaxevent x nz
    Sigma_Z = [];                    % their standard deviations, nmaxevent x nz
    conditionPreequilibration = [];  % constants for a pre-equilibration (nk values), optional
  end
end
